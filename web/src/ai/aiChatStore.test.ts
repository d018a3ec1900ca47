// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

const api = await vi.hoisted(async () => {
  const stubs = await import('../test/chatTestStubs.svelte');
  const llm = stubs.scriptedLlm();
  const store = stubs.memoryStore();
  return { llm, store, aiChatStream: llm.open, aiCancel: vi.fn(async () => null), storeRead: store.storeRead, storeWrite: store.storeWrite };
});
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/chatTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.chatMeta })));
vi.mock('../player/playerStore.svelte', () => import('../test/chatTestStubs.svelte').then((m) => ({ playerStore: m.chatPlayer })));
vi.mock('../lyrics/lyricsStore.svelte', () => import('../test/chatTestStubs.svelte').then((m) => ({ lyricsStore: m.chatLyrics })));

const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings, FIRST_PROMPT_ID } = await import('../shell/settingsDefaults');
const { layoutState } = await import('../shell/layout.svelte');
const { keyStatus } = await import('../services/keyStatus.svelte');
const { resetAltUrls } = await import('../services/registry');
const { fnvHash } = await import('../shell/text');
const { chatMeta, chatPlayer, chatLyrics } = await import('../test/chatTestStubs.svelte');
const { AI_CACHE_FILE, AI_CACHE_MAX, AiChatStore, answerCache, hiddenAnswerCount, killService, killedServices, reviveService, visibleCards } =
  await import('./aiChatStore.svelte');
const { THREADS_FILE } = await import('./chatFiles');
type ChatThread = import('./chatTypes').ChatThread;

const { llm, store: disk } = api;
const A = 'prov:pa:a';
const B = 'prov:pb:b';
const C = 'prov:pc:c';
const D = 'prov:llm7:fast';
const base = (p: string) => `http://127.0.0.1:9/${p}`;
const PROVIDERS = [
  { id: 'pa', name: 'PA', baseUrl: base('pa'), models: ['a'], free: true, altUrl: 'http://127.0.0.2:9/pa' },
  { id: 'pb', name: 'PB', baseUrl: base('pb'), models: ['b'], free: true },
  { id: 'pc', name: 'PC', baseUrl: base('pc'), models: ['c'], free: true },
  { id: 'llm7', name: 'LLM7', baseUrl: base('llm7'), models: ['fast'], free: true },
];

let chat: InstanceType<typeof AiChatStore>;

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

async function song(artist: string, title: string, track?: string): Promise<void> {
  chatMeta.set(artist, title, track);
  flushSync();
  await flush();
}

/** A new page life: a new store that reads the files again. */
function newPage(): void {
  chat?.stop();
  chat = new AiChatStore();
  chat.init();
  flushSync();
}

const turn = () => chat.current!.turns.at(-1)!;
const states = () => turn().cards.map((c) => c.state);
const preset = (id: string) => settingsStore.s.prompts.find((p) => p.id === id)!;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  disk.files.clear();
  disk.faults.read.clear();
  disk.faults.write.clear();
  disk.storeWrite.mockClear();
  llm.reset();
  api.aiCancel.mockClear();
  resetAltUrls();
  keyStatus.has = {};
  settingsStore.s = { ...defaultSettings(), aiProviders: structuredClone(PROVIDERS), aiServices: [A, B, C], aiAutoPromptId: '' };
  layoutState.toasts = [];
  chatMeta.set('', '', '');
  chatPlayer.wantPlay = false;
  chatPlayer.current = null;
  chatLyrics.text = '';
  newPage();
});
afterEach(() => {
  chat.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('answer modes', () => {
  it('fallback asks one after another and skips the rest after a success', async () => {
    settingsStore.s.aiMode = 'fallback';
    await song('Artist', 'Song');
    chat.askFree('what is it about');
    expect(states()).toEqual(['stream', 'wait', 'wait']);
    expect(chat.busy).toBe(true);

    llm.last('a').reject('Not found: LLM returned an empty response');
    await flush();
    expect(states()).toEqual(['err', 'stream', 'wait']);
    expect(turn().cards[0].error).toBe('Not found: LLM returned an empty response');

    llm.last('b').resolve('an answer');
    await flush();
    expect(states()).toEqual(['err', 'done', 'skip']);
    expect(llm.count('c')).toBe(0);
    expect(chat.busy).toBe(false);
    expect(visibleCards(turn()).map((c) => c.tag)).toEqual([B]);
  });

  it('single shows a lower answer first and the higher one as soon as it is done', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    expect(llm.started.map((s) => s.model)).toEqual(['a', 'b', 'c']);
    llm.last('c').reject('HTTP 503 Service Unavailable');
    llm.last('b').resolve('lower');
    await flush();
    expect(visibleCards(turn()).map((c) => c.text)).toEqual(['lower']);
    expect(hiddenAnswerCount(turn())).toBe(1); // A still streaming

    llm.last('a').resolve('higher');
    await flush();
    expect(visibleCards(turn()).map((c) => c.text)).toEqual(['higher']);
    expect(hiddenAnswerCount(turn())).toBe(1);
    expect(visibleCards(turn(), 'all')).toHaveLength(3);
    expect(hiddenAnswerCount(turn(), 'all')).toBe(0);
  });

  it('all asks everyone at once; when all fail the default list is tried one card at a time', async () => {
    settingsStore.s.aiMode = 'all';
    await song('Artist', 'Song');
    chat.askFree('q');
    for (const m of ['a', 'b', 'c']) llm.last(m).reject('HTTP 500 Internal Server Error');
    await flush();
    // The Kilo and Pollinations defaults have no provider here; LLM7 resolves.
    expect(turn().cards.map((c) => [c.tag, c.state, c.open])).toEqual([
      [A, 'err', false],
      [B, 'err', false],
      [C, 'err', false],
      [D, 'stream', true],
    ]);
    llm.last('fast').resolve('rescued');
    await flush();
    expect(states()).toEqual(['err', 'err', 'err', 'done']);
    expect(chat.busy).toBe(false);
  });

  it('retries a card once on the second address after a network failure', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    llm.last('a').reject('error sending request for url');
    await flush();
    expect(llm.count('a')).toBe(2);
    expect(llm.last('a').baseUrl).toBe('http://127.0.0.2:9/pa');
    expect(turn().cards[0].state).toBe('stream');
    llm.last('a').reject('error sending request for url');
    await flush();
    expect(llm.count('a')).toBe(2);
    expect(turn().cards[0].state).toBe('err');
  });
});

describe('aiOpenFirst', () => {
  it('on: all folded, the first card with text opens; when it fails the first answering card opens', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    const open = () => turn().cards.map((c) => c.open);
    expect(open()).toEqual([false, false, false]);
    llm.last('b').send('thinking', 'reasoning');
    expect(open()).toEqual([false, false, false]);
    llm.last('b').send('B says');
    llm.last('a').send('A says');
    expect(open()).toEqual([false, true, false]);
    expect(turn().cards[1].reasoning).toBe('thinking');

    llm.last('b').reject('boom');
    await flush();
    expect(open()).toEqual([true, false, false]);
  });

  it('off: only the first card starts open and stays so', async () => {
    settingsStore.s.aiOpenFirst = false;
    await song('Artist', 'Song');
    chat.askFree('q');
    llm.last('c').send('C says');
    llm.last('a').reject('boom');
    await flush();
    expect(turn().cards.map((c) => c.open)).toEqual([true, false, false]);
  });
});

describe('asking', () => {
  beforeEach(() => {
    chatPlayer.current = { videoId: 'v1', title: 'Song (Official Video)', channel: 'ArtistVEVO' };
    chatLyrics.text = 'first line\nsecond line';
  });

  it('a free question carries the preamble and keeps unknown brace groups as typed', async () => {
    await song('Artist', 'Song');
    chat.askFree('  {title} 에서 {mood} 는?  ');
    const sent = llm.last('a').prompt;
    expect(sent).toBe(
      '[지금 듣고 있는 곡]\n곡: Artist - Song\nYouTube 영상: Song (Official Video) (채널: ArtistVEVO)\n가사 앞부분:\nfirst line\nsecond line' +
        '\n\n위 곡에 대한 질문입니다. 질문한 언어로 답해 주세요.\n질문: Song 에서 {mood} 는?',
    );
    expect(chat.current!.label).toBe('{title} 에서 {moo…');
    expect(turn().q).toBe('{title} 에서 {mood} 는?');
    expect(chat.current!.key).toMatch(/^q:/);
  });

  it('a follow-up carries the earlier turns; with no open thread it starts a free one', async () => {
    await song('Artist', 'Song');
    chat.followUp('first');
    const thread = chat.current!;
    expect(llm.last('a').prompt).toContain('질문: first');
    llm.last('a').resolve('answer one');
    llm.last('b').resolve('b one');
    llm.last('c').reject('x');
    await flush();
    chat.followUp('second {artist}');
    expect(chat.current).toBe(thread);
    expect(llm.last('c').prompt).toBe('second Artist');
    expect(llm.last('c').history).toEqual([
      { role: 'user', content: thread.turns[0].sent },
      { role: 'assistant', content: 'answer one' },
    ]);
    expect(llm.last('b').history[1].content).toBe('b one');
  });

  it('askPrompt opens a thread with turns; force restarts it, opens it and cancels its streams', async () => {
    await song('Artist', 'Song');
    const p = preset('pmtgfu8y0fjc67');
    chat.askPrompt(p);
    expect(llm.last('a').prompt).toBe('다음 곡을 한국어로 설명해줘 (배경·주제·평가): Artist - Song');
    expect(chat.promptId).toBe(p.id);
    const first = llm.last('a');
    chat.show('');
    chat.askPrompt(p);
    expect(chat.openKey).toBe(`p:${p.id}`);
    expect(llm.count('a')).toBe(1);

    chat.show('');
    chat.askPrompt(p, true);
    expect(chat.openKey).toBe(`p:${p.id}`);
    expect(api.aiCancel).toHaveBeenCalledWith(first.id);
    expect(chat.threadOf(p.id)!.turns).toHaveLength(1);
    expect(llm.count('a')).toBe(2);
    expect(chat.threads.filter((t) => t.key === `p:${p.id}`)).toHaveLength(1);
  });

  it('asks nothing before the song threads are ready', async () => {
    chat.askFree('q');
    chat.askPrompt(preset(FIRST_PROMPT_ID));
    expect(llm.started).toHaveLength(0);
    expect(chat.threads).toHaveLength(0);
  });
});

describe('stale answers', () => {
  it('again drops the old run: its events and answer never reach the card or the cache', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    const old = llm.last('a');
    chat.again();
    expect(api.aiCancel).toHaveBeenCalledWith(old.id);
    old.send('late piece');
    old.resolve('late answer');
    await flush();
    expect(turn().cards[0]).toMatchObject({ state: 'stream', text: '' });
    llm.last('a').resolve('fresh');
    await flush();
    expect(turn().cards[0]).toMatchObject({ state: 'done', text: 'fresh' });
    expect(chat.cache.get(`${A}|${fnvHash(turn().sent)}`)).toBe('fresh');
  });

  it('a removed thread takes no late answers', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    const thread = chat.current!;
    chat.remove(thread.key);
    expect(chat.openKey).toBe('');
    expect(chat.threads).toHaveLength(0);
    llm.last('a').resolve('late');
    await flush();
    expect(thread.turns[0].cards[0].state).toBe('stream');
    expect(chat.cache.size).toBe(0);
    expect(chat.busy).toBe(false);
  });

  it('retry of a streaming card cancels its earlier stream first', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    const old = llm.last('b');
    old.send('old text');
    chat.retry(1);
    expect(api.aiCancel).toHaveBeenCalledWith(old.id);
    const fresh = llm.last('b');
    expect(fresh).not.toBe(old);
    old.send(' more old');
    old.reject('cancelled');
    await flush();
    expect(turn().cards[1]).toMatchObject({ state: 'stream', text: '' });
    fresh.send('new');
    fresh.resolve('new text');
    await flush();
    expect(turn().cards[1]).toMatchObject({ state: 'done', text: 'new text' });
  });

  it('in fallback a retried card hands its outcome to the waiting turn', async () => {
    settingsStore.s.aiMode = 'fallback';
    await song('Artist', 'Song');
    chat.askFree('q');
    chat.retry(0);
    llm.started[0].reject('cancelled');
    await flush();
    expect(llm.count('b')).toBe(0);
    llm.last('a').reject('HTTP 500 Internal Server Error');
    await flush();
    expect(states()).toEqual(['err', 'stream', 'wait']);
  });

  it('dropLast cancels the last turn, and removes the thread when it was the only one', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    const key = chat.openKey;
    chat.dropLast();
    expect(api.aiCancel).toHaveBeenCalledTimes(3);
    expect(chat.threads.some((t) => t.key === key)).toBe(false);
  });
});

describe('answer cache', () => {
  const keyOf = (tag: string, sent: string) => `${tag}|${fnvHash(sent)}`;

  async function answerAll(text: string): Promise<void> {
    for (const m of ['a', 'b', 'c']) llm.last(m).resolve(`${text} ${m}`);
    await flush();
  }

  it('serves a repeated first question from the cache; force bypasses it', async () => {
    await song('Artist', 'Song');
    const p = preset('pmtgfu8y0zu5rj');
    chat.askPrompt(p);
    await answerAll('first');
    const sent = turn().sent;
    expect(JSON.parse(disk.files.get(AI_CACHE_FILE)!)).toEqual([
      [keyOf(A, sent), 'first a'],
      [keyOf(B, sent), 'first b'],
      [keyOf(C, sent), 'first c'],
    ]);

    chat.remove(`p:${p.id}`);
    llm.reset();
    chat.askPrompt(p);
    expect(llm.started).toHaveLength(0);
    expect(turn().cards.map((c) => [c.state, c.text, c.ms])).toEqual([
      ['done', 'first a', 0],
      ['done', 'first b', 0],
      ['done', 'first c', 0],
    ]);
    expect(turn().cards.map((c) => c.open)).toEqual([true, false, false]);

    chat.askPrompt(p, true);
    expect(llm.started).toHaveLength(3);
  });

  it('never caches a follow-up with history; caches one whose earlier turns have no answer', async () => {
    await song('Artist', 'Song');
    chat.askFree('q');
    for (const m of ['a', 'b', 'c']) llm.last(m).reject('HTTP 500 Internal Server Error');
    await flush();
    llm.last('fast').reject('HTTP 500 Internal Server Error');
    await flush();
    expect(chat.cache.size).toBe(0);

    chat.followUp('no history yet');
    expect(llm.last('a').history).toEqual([]);
    expect(llm.last('a').prompt).toBe('no history yet');
    await answerAll('plain');
    expect(chat.cache.get(keyOf(A, 'no history yet'))).toBe('plain a');

    chat.followUp('with history');
    expect(llm.last('a').history).toHaveLength(2);
    await answerAll('hist');
    expect(chat.cache.size).toBe(3);
    chat.followUp('with history');
    expect(llm.count('a')).toBe(4);
  });

  it('keeps 80 answers in write order, written at once but never before the file was read', async () => {
    const pairs = [['old', 'from file'], ['k0', 'stale file copy']];
    disk.files.set(AI_CACHE_FILE, JSON.stringify(pairs));
    let release!: () => void;
    disk.storeRead.mockImplementationOnce(async (name: string) => {
      await new Promise<void>((r) => (release = r));
      return disk.files.get(name) ?? null;
    });
    const cache = answerCache();
    void cache.load();
    cache.store('k0', 'new');
    expect(disk.storeWrite).not.toHaveBeenCalled();
    release();
    await flush();
    expect(JSON.parse(disk.files.get(AI_CACHE_FILE)!)).toEqual([['old', 'from file'], ['k0', 'new']]);

    for (let i = 1; i <= AI_CACHE_MAX - 1; i++) cache.store(`k${i}`, `v${i}`);
    await flush();
    expect(cache.size).toBe(AI_CACHE_MAX);
    expect(cache.keys()[0]).toBe('k0');
    expect(cache.get('k0')).toBe('new');
    cache.store('k0', 'again');
    expect(cache.keys().at(-1)).toBe('k0');
    await flush();
    const written = JSON.parse(disk.files.get(AI_CACHE_FILE)!) as [string, string][];
    expect(written).toHaveLength(AI_CACHE_MAX);
    expect(written[0][0]).toBe('k1');
  });
});

describe('the song change', () => {
  beforeEach(() => {
    settingsStore.s.aiAutoPromptId = FIRST_PROMPT_ID;
  });

  it('asks the auto prompt 1200 ms later while playback is wanted, dropped by a song change', async () => {
    chatPlayer.wantPlay = true;
    await song('Artist', 'One');
    expect(chat.pending).toBe('가사 의미');
    expect(chat.forTrack).toBe('One#');
    await vi.advanceTimersByTimeAsync(1000);
    await song('Artist', 'Two');
    await vi.advanceTimersByTimeAsync(1199);
    expect(llm.started).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(llm.started).toHaveLength(3);
    expect(llm.started.every((s) => s.prompt.includes('"Two"') && !s.prompt.includes('One'))).toBe(true);
    expect(chat.pending).toBe('');
    expect(chat.current!.key).toBe(`p:${FIRST_PROMPT_ID}`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(llm.started).toHaveLength(3);
  });

  it('asks nothing without wanted playback, and opens an answered auto thread instead of asking', async () => {
    await song('Artist', 'One');
    await vi.advanceTimersByTimeAsync(2000);
    expect(chat.pending).toBe('');
    expect(llm.started).toHaveLength(0);

    chat.askPrompt(preset(FIRST_PROMPT_ID));
    await song('Artist', 'Two');
    expect(chat.threads).toHaveLength(0);
    chatPlayer.wantPlay = true;
    await song('Artist', 'One');
    expect(chat.openKey).toBe(`p:${FIRST_PROMPT_ID}`);
    expect(chat.pending).toBe('');
    await vi.advanceTimersByTimeAsync(2000);
    expect(llm.started).toHaveLength(3);
  });

  it('another chapter of the same song keeps its threads and opens the last one', async () => {
    settingsStore.s.aiAutoPromptId = '';
    await song('Artist', 'One', 'v1#0');
    chat.askFree('q');
    const threads = chat.threads;
    await song('Artist', 'One', 'v1#1');
    expect(chat.forTrack).toBe('v1#1');
    expect(chat.threads).toBe(threads);
    expect(chat.openKey).toBe(threads[0].key);
  });
});

describe('the threads file', () => {
  async function askAndAnswer(): Promise<void> {
    chat.askFree('q');
    llm.last('a').resolve('saved answer');
    llm.last('b').send('half', 'reasoning');
    await flush();
  }

  it('saves 600 ms after the last change and reads back unfolded, finished cards only', async () => {
    await song('Artist', 'One');
    await askAndAnswer();
    llm.last('c').reject('HTTP 500 Internal Server Error');
    await flush();
    await vi.advanceTimersByTimeAsync(599);
    expect(disk.files.has(THREADS_FILE)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.files.has(THREADS_FILE)).toBe(true);

    const before = chat.current!;
    newPage();
    await song('Artist', 'One');
    expect(chat.openKey).toBe(before.key);
    expect(chat.current!.turns[0].run).toBe(0);
    expect(chat.current!.turns[0].cards).toEqual([
      expect.objectContaining({ tag: A, text: 'saved answer', state: 'done', open: true, reasoning: '', chatId: 0 }),
      expect.objectContaining({ tag: C, state: 'err', error: 'HTTP 500 Internal Server Error', open: true }),
    ]);
    expect(chat.current!.turns[0].sent).toBe(before.turns[0].sent);
  });

  it('a later save carries edits made since, in this song and in an earlier one', async () => {
    await song('Artist', 'One');
    await askAndAnswer();
    await vi.advanceTimersByTimeAsync(600);
    const one = chat.current!;
    await song('Artist', 'Two');
    one.turns[0].cards[0].pinned = true;
    await askAndAnswer();
    chat.togglePin(chat.current!.turns[0].cards[1]);
    llm.last('b').resolve('two b');
    await flush();
    await vi.advanceTimersByTimeAsync(600);
    const file = JSON.parse(disk.files.get(THREADS_FILE)!) as Record<string, { threads: ChatThread[] }>;
    expect(Object.keys(file)).toEqual(['artist|two', 'artist|one']);
    expect(file['artist|one'].threads[0].turns[0].cards[0].pinned).toBe(true);
    expect(file['artist|two'].threads[0].turns[0].cards.map((c) => [c.text, c.pinned])).toEqual([
      ['saved answer', false],
      ['two b', true],
    ]);
  });

  it('keeps an unparsable file aside before writing a new one', async () => {
    disk.files.set(THREADS_FILE, '{"artist|one": {"at": 1, "threads": [');
    await song('Artist', 'One');
    const aside = [...disk.files.keys()].filter((n) => n.startsWith('ai-threads.bad-') && n.endsWith('.json'));
    expect(aside).toHaveLength(1);
    expect(disk.files.get(aside[0])).toBe('{"artist|one": {"at": 1, "threads": [');
    await askAndAnswer();
    await vi.advanceTimersByTimeAsync(600);
    expect(Object.keys(JSON.parse(disk.files.get(THREADS_FILE)!))).toEqual(['artist|one']);
  });

  it('writes nothing for the page life when the file cannot be read', async () => {
    disk.faults.read.set(THREADS_FILE, 'Permission denied');
    await song('Artist', 'One');
    expect(layoutState.toasts[0]?.kind).toBe('error');
    await askAndAnswer();
    await vi.advanceTimersByTimeAsync(600);
    expect(disk.storeWrite.mock.calls.some(([name]) => name === THREADS_FILE)).toBe(false);
  });

  it('tells a failed write once per page life', async () => {
    disk.faults.write.set(THREADS_FILE, 'disk full');
    await song('Artist', 'One');
    await askAndAnswer();
    await vi.advanceTimersByTimeAsync(600);
    expect(layoutState.toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'AI 대화를 저장하지 못했어요: disk full']]);
    layoutState.toasts = [];
    chat.followUp('more');
    llm.last('a').resolve('more');
    await flush();
    await vi.advanceTimersByTimeAsync(600);
    expect(disk.storeWrite.mock.calls.filter(([name]) => name === THREADS_FILE)).toHaveLength(2);
    expect(layoutState.toasts).toEqual([]);
  });
});

describe('switching services off', () => {
  it('kills with an undo toast and revives at the old place', () => {
    killService(B);
    const s = settingsStore.s;
    expect(s.aiServices).toEqual([A, C]);
    expect(s.aiKilled).toEqual([{ tag: B, at: 1 }]);
    expect(killedServices()).toEqual([B]);
    const toast = layoutState.toasts[0];
    expect(toast).toMatchObject({ key: 'aikill', text: '앞으로 PB에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기' });
    toast.action!.run();
    expect(s.aiServices).toEqual([A, B, C]);
    expect(s.aiKilled).toEqual([]);
  });

  it('refuses the last one and revives beyond the end at the end', () => {
    const s = settingsStore.s;
    killService(C);
    killService(B);
    killService(A);
    expect(s.aiServices).toEqual([A]);
    expect(layoutState.toasts[0]).toMatchObject({ kind: 'error', text: '마지막 하나라 끌 수 없어요' });
    // An error toast: it stays the error toast's five seconds, not an information toast's.
    vi.advanceTimersByTime(4900);
    expect(layoutState.toasts.map((t) => t.text)).toEqual(['마지막 하나라 끌 수 없어요']);
    vi.advanceTimersByTime(100);
    expect(layoutState.toasts).toEqual([]);
    reviveService(C);
    expect(s.aiServices).toEqual([A, C]);
    killService('prov:zz:none');
    expect(s.aiServices).toEqual([A, C]);
    s.aiKilled = [...s.aiKilled, 'prov:old:bare' as never];
    expect(killedServices()).toEqual([B, 'prov:old:bare']);
  });
});
