// The AI tab's conversations: threads per song, questions asked of several language models at
// once or in turn, answers streamed into cards, kept in "ai-threads.json" across restarts.
import { untrack } from 'svelte';
import { lyricsStore } from '../lyrics/lyricsStore.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { playerStore } from '../player/playerStore.svelte';
import { commandApi } from '../shell/commandApi';
import { keepAside } from '../shell/keptAside';
import { layoutState } from '../shell/layout.svelte';
import { OrderedFileCache, SerialWriter, storeFile } from '../shell/orderedCache';
import { settingsStore } from '../shell/settings.svelte';
import type { KilledService, PromptPreset } from '../shell/settingsDefaults';
import { fillTemplate, newId } from '../shell/text';
import { cut, errorText } from './aiSettingsText';
import { defaultAiServices } from '../services/catalog';
import { readThreadsFile, THREADS_BAD_BASE, THREADS_FILE, THREADS_WRITE_MS, threadsFileText } from './chatFiles';
import {
  answerCacheKey,
  answersHidden,
  cardsShown,
  chatHistory,
  freshCard,
  killFrom,
  LYRICS_VAR_CHARS,
  questionLabel,
  reviveInto,
  songContextPreamble,
  type TemplateVars,
} from './chatText';
import type { AiMode, AnswerCard, ChatThread, ChatTurn, SongThreads } from './chatTypes';
import { memoSavedSong } from './songRecord.svelte';
import { askModel, UnknownServiceError } from '../services/askModel';
import { dropKiloWhenOff, resolveLlmService, serviceLabel, usableServices } from '../services/registry';

export const AI_CACHE_FILE = 'ai-cache.json';
export const AI_CACHE_MAX = 80;
export const AUTO_PROMPT_MS = 1200;
export const KILL_TOAST_MS = 4000;

const isText = (v: unknown): v is string => typeof v === 'string';

/** Answers by service and sent text; only questions without history are kept. */
export function answerCache(): OrderedFileCache<string> {
  return new OrderedFileCache(storeFile(AI_CACHE_FILE), { max: AI_CACHE_MAX, writeMs: 0, isValue: isText });
}

const mode = (): AiMode => settingsStore.s.aiMode;

export function visibleCards(turn: ChatTurn, m: AiMode = mode()): AnswerCard[] {
  return cardsShown(turn, m);
}

export function hiddenAnswerCount(turn: ChatTurn, m: AiMode = mode()): number {
  return answersHidden(turn, m);
}

// Settings written by an older build may hold bare ids.
function killedRecords(): KilledService[] {
  return (settingsStore.s.aiKilled as unknown[]).flatMap((k): KilledService[] => {
    if (typeof k === 'string') return [{ tag: k, at: -1 }];
    if (typeof k === 'object' && k !== null && typeof (k as KilledService).tag === 'string') return [k as KilledService];
    return [];
  });
}

export function killService(id: string): void {
  const s = settingsStore.s;
  if (!s.aiServices.includes(id)) return;
  if (s.aiServices.length === 1) {
    layoutState.error('마지막 하나라 끌 수 없어요');
    return;
  }
  const next = killFrom(s.aiServices, killedRecords(), id);
  s.aiServices = next.list;
  s.aiKilled = next.killed;
  layoutState.toast(
    `앞으로 ${serviceLabel(id)}에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기`,
    'info',
    { label: '되돌리기', run: () => reviveService(id) },
    KILL_TOAST_MS,
    'aikill',
  );
}

export function reviveService(id: string): void {
  const s = settingsStore.s;
  const next = reviveInto(s.aiServices, killedRecords(), id);
  s.aiKilled = next.killed;
  if (!s.aiServices.includes(id)) s.aiServices = next.list;
}

/** Switched-off services that can be revived. */
export function killedServices(): string[] {
  const on = settingsStore.s.aiServices;
  return killedRecords()
    .map((k) => k.tag)
    .filter((tag) => !on.includes(tag));
}

/** Makes a record deeply observable; the proxy is what every later read and write goes through. */
function observable<T extends object>(value: T): T {
  const state = $state(value);
  return state;
}

type CardResult = 'ok' | 'fail' | 'stale';

// The newest attempt of each card: an older attempt's events and answer are dropped, and a
// caller still waiting on it gets the newest attempt's outcome.
const attempts = new WeakMap<AnswerCard, { n: number; result: Promise<CardResult> }>();
let attemptSeq = 0;

function cancelStream(chatId: number): void {
  if (chatId) commandApi.aiCancel(chatId).catch(() => {});
}

export class AiChatStore {
  threads = $state<ChatThread[]>([]);
  openKey = $state('');
  songKey = $state('');
  forTrack = $state('');
  pending = $state('');

  readonly current: ChatThread | undefined = $derived(this.openKey ? this.threads.find((t) => t.key === this.openKey) : undefined);
  readonly busy: boolean = $derived(
    this.threads.some((t) => t.turns.some((u) => u.cards.some((c) => c.state === 'wait' || c.state === 'stream'))),
  );
  readonly promptId: string = $derived(this.current?.promptId ?? '');

  #stop: (() => void) | null = null;
  #lastTrack = '';
  #changes = 0;
  #autoTimer: ReturnType<typeof setTimeout> | null = null;

  readonly cache = answerCache();
  #songs = new Map<string, SongThreads>();
  #read: Promise<void> | null = null;
  #readDone = false;
  // The file could not be read and was not kept aside: writing would destroy it.
  #locked = false;
  #saveTimer: ReturnType<typeof setTimeout> | null = null;
  readonly #songJson = memoSavedSong();
  #saveWaits = false;
  #toldWriteFailure = false;
  readonly #writer = new SerialWriter(
    (text) => commandApi.storeWrite(THREADS_FILE, text),
    () => threadsFileText(this.#songs, this.#songJson),
    (error) => {
      console.error('ai threads not saved', error);
      if (this.#toldWriteFailure) return;
      this.#toldWriteFailure = true;
      layoutState.error(error, 'AI 대화를 저장하지 못했어요');
    },
  );

  /** Starts following the now-playing song; later calls do nothing. */
  init(): void {
    this.#stop ??= $effect.root(() => {
      $effect(() => {
        const key = nowPlayingMeta.songKey;
        const track = nowPlayingMeta.trackId;
        untrack(() => this.#songChanged(key, track));
      });
    });
  }

  /** Stops following the song (tests). */
  stop(): void {
    this.#stop?.();
    this.#stop = null;
  }

  #songChanged(key: string, track: string): void {
    if (!key || (key === this.songKey && track === this.#lastTrack)) return;
    this.#lastTrack = track;
    this.songKey = key;
    this.forTrack = '';
    this.openKey = '';
    this.pending = '';
    if (this.#autoTimer) clearTimeout(this.#autoTimer);
    this.#autoTimer = null;
    const change = ++this.#changes;
    void this.#songReady(key, track, change);
  }

  async #songReady(key: string, track: string, change: number): Promise<void> {
    await this.#readThreads();
    if (change !== this.#changes) return;
    let song = this.#songs.get(key);
    if (!song) {
      song = observable<SongThreads>({ at: Date.now(), threads: [] });
      this.#songs.set(key, song);
    }
    this.threads = song.threads;
    this.forTrack = track;

    const s = settingsStore.s;
    const preset = s.prompts.find((p) => p.id === s.aiAutoPromptId);
    const thread = preset && this.threadOf(preset.id);
    if (preset && thread?.turns.length) {
      this.openKey = thread.key;
    } else if (preset && playerStore.wantPlay) {
      const label = preset.label;
      this.pending = label;
      this.#autoTimer = setTimeout(() => {
        this.#autoTimer = null;
        if (this.songKey === key && this.pending === label) this.askPrompt(preset);
      }, AUTO_PROMPT_MS);
    } else if (this.threads.length) {
      this.openKey = this.threads[this.threads.length - 1].key;
    }
  }

  // Threads file.

  #readThreads(): Promise<void> {
    this.#read ??= this.#readThreadsFile()
      .catch((error: unknown) => {
        this.#locked = true;
        console.error('ai threads not read', error);
      })
      .finally(() => {
        this.#readDone = true;
        if (this.#saveWaits) this.#write();
      });
    return this.#read;
  }

  async #readThreadsFile(): Promise<void> {
    let text: string | null;
    try {
      text = await commandApi.storeRead(THREADS_FILE);
    } catch (error) {
      // Unreadable, so it cannot be copied aside either: left alone, and nothing is written over it.
      this.#locked = true;
      layoutState.error(error, 'AI 대화 파일을 읽지 못해 이번에는 저장하지 않아요');
      return;
    }
    if (text === null || text.trim() === '') return;
    let read: ReturnType<typeof readThreadsFile> | null = null;
    try {
      read = readThreadsFile(text);
    } catch (error) {
      console.error('ai threads file unusable', error);
    }
    if (!read || read.dropped > 0) {
      try {
        await keepAside(commandApi, THREADS_BAD_BASE, '.json', text);
      } catch (error) {
        this.#locked = true;
        console.error('ai threads file not kept aside', error);
      }
    }
    for (const [key, song] of read?.songs ?? []) {
      if (!this.#songs.has(key)) this.#songs.set(key, observable(song));
    }
  }

  #save(): void {
    if (this.#saveTimer) clearTimeout(this.#saveTimer);
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = null;
      this.#write();
    }, THREADS_WRITE_MS);
  }

  #write(): void {
    this.#saveWaits = false;
    if (!this.#readDone) {
      this.#saveWaits = true;
      return;
    }
    if (!this.#locked) this.#writer.run();
  }

  // Asking.

  vars(): TemplateVars {
    const { artist, title } = nowPlayingMeta.song;
    const track = playerStore.current;
    return {
      artist,
      title,
      album: '',
      video: track?.title ?? '',
      channel: track?.channel ?? '',
      lyrics: cut(lyricsStore.text, LYRICS_VAR_CHARS),
    };
  }

  // Until the song's threads are ready, `threads` still holds the last song's list.
  #ready(): boolean {
    return this.songKey !== '' && this.forTrack !== '';
  }

  askPrompt(preset: PromptPreset, force = false): void {
    if (!this.#ready()) return;
    const key = `p:${preset.id}`;
    let thread = this.threadOf(preset.id);
    if (thread && thread.turns.length && !force) {
      this.openKey = key;
      return;
    }
    if (thread) {
      for (const turn of thread.turns) this.#cancel(turn);
      thread.turns = [];
      thread.label = preset.label;
    } else {
      thread = this.#newThread(key, preset.label, preset.id);
    }
    this.openKey = key;
    this.#addTurn(thread, fillTemplate(preset.prompt, this.vars()), preset.label, force);
  }

  askFree(text: string): void {
    const q = text.trim();
    const vars = this.vars();
    const filled = fillTemplate(q, vars);
    if (!filled.trim() || !this.#ready()) return;
    const thread = this.#newThread(`q:${newId()}`, questionLabel(q), '');
    this.openKey = thread.key;
    this.#addTurn(thread, songContextPreamble(vars) + filled, q, false);
  }

  followUp(text: string): void {
    const thread = this.current;
    if (!thread || !thread.turns.length) {
      this.askFree(text);
      return;
    }
    const q = text.trim();
    this.#addTurn(thread, fillTemplate(q, this.vars()), q, false);
  }

  again(): void {
    const thread = this.current;
    const turn = thread?.turns[thread.turns.length - 1];
    if (thread && turn) void this.#runTurn(thread, turn, true);
  }

  retry(index: number): void {
    const thread = this.current;
    const turn = thread?.turns[thread.turns.length - 1];
    const card = turn?.cards[index];
    if (!thread || !turn || !card) return;
    const live = this.#liveCheck(thread, turn);
    void this.#runCard(thread, turn, card, live, true).then((result) => {
      if (result !== 'stale' && live()) this.#save();
    });
  }

  show(key: string): void {
    this.openKey = key;
  }

  remove(key: string): void {
    const at = this.threads.findIndex((t) => t.key === key);
    if (at < 0) return;
    for (const turn of this.threads[at].turns) this.#cancel(turn);
    this.threads.splice(at, 1);
    if (this.openKey === key) this.openKey = '';
    this.#save();
  }

  dropLast(): void {
    const thread = this.current;
    const turn = thread?.turns[thread.turns.length - 1];
    if (!thread || !turn) return;
    this.#cancel(turn);
    thread.turns.pop();
    if (!thread.turns.length) this.remove(thread.key);
    else this.#save();
  }

  /** Pins or unpins an answer card; the pin is kept in the threads file. */
  togglePin(card: AnswerCard): void {
    card.pinned = !card.pinned;
    this.#save();
  }

  threadOf(presetId: string): ChatThread | undefined {
    return this.threads.find((t) => t.key === `p:${presetId}`);
  }

  #newThread(key: string, label: string, promptId: string): ChatThread {
    const now = Date.now();
    this.threads.push({ key, label, promptId, turns: [], at: now });
    const song = this.#songs.get(this.songKey);
    if (song) song.at = now;
    return this.threads[this.threads.length - 1];
  }

  #addTurn(thread: ChatThread, sent: string, q: string, force: boolean): void {
    const text = sent.trim();
    if (!text) return;
    this.pending = '';
    this.forTrack = nowPlayingMeta.trackId;
    const now = Date.now();
    thread.turns.push({ id: newId(), q, sent: text, cards: [], run: 0, at: now });
    thread.at = now;
    const song = this.#songs.get(this.songKey);
    if (song) song.at = now;
    void this.#runTurn(thread, thread.turns[thread.turns.length - 1], force);
  }

  // Running.

  #cancel(turn: ChatTurn): void {
    turn.run += 1;
    for (const card of turn.cards) if (card.state === 'stream' || card.state === 'wait') cancelStream(card.chatId);
  }

  /** True while the turn is still at its place in the thread and has not been run again. */
  #liveCheck(thread: ChatThread, turn: ChatTurn): () => boolean {
    const at = thread.turns.indexOf(turn);
    const run = turn.run;
    return () => thread.turns[at] === turn && turn.run === run;
  }

  async #runTurn(thread: ChatThread, turn: ChatTurn, force: boolean): Promise<void> {
    void this.cache.load();
    this.#cancel(turn);
    const live = this.#liveCheck(thread, turn);
    const s = settingsStore.s;
    const services = usableServices(s.aiServices, defaultAiServices()).filter((id) => resolveLlmService(id) !== null);
    turn.cards = services.map((tag, i) => freshCard(tag, serviceLabel(tag), i === 0 && !s.aiOpenFirst));
    if (!services.length) return;

    let ok = false;
    let stale = false;
    if (s.aiMode === 'fallback') {
      for (let i = 0; i < turn.cards.length && live(); i++) {
        const card = turn.cards[i];
        const result = card.state === 'done' ? 'ok' : await this.#runCard(thread, turn, card, live, force);
        if (result === 'stale') stale = true;
        if (result !== 'fail') {
          ok = result === 'ok';
          if (ok && live()) for (const later of turn.cards.slice(i + 1)) if (later.state === 'wait') later.state = 'skip';
          break;
        }
      }
    } else {
      const results = await Promise.all(turn.cards.map((card) => this.#runCard(thread, turn, card, live, force)));
      ok = results.includes('ok');
      stale = results.includes('stale');
    }

    if (!ok && !stale && live()) {
      for (const tag of dropKiloWhenOff(defaultAiServices())) {
        if (!live()) break;
        if (!resolveLlmService(tag) || turn.cards.some((c) => c.tag === tag)) continue;
        turn.cards.push(freshCard(tag, serviceLabel(tag), true));
        const result = await this.#runCard(thread, turn, turn.cards[turn.cards.length - 1], live, force);
        if (result !== 'fail') break;
      }
    }
    if (live()) this.#save();
  }

  #runCard(thread: ChatThread, turn: ChatTurn, card: AnswerCard, live: () => boolean, force: boolean): Promise<CardResult> {
    const earlier = attempts.get(card);
    // Two streams never write into one card.
    if (earlier && card.state === 'stream') cancelStream(card.chatId);
    const n = ++attemptSeq;
    const result = this.#attempt(thread, turn, card, () => live() && attempts.get(card)?.n === n, force).then((r) =>
      r === 'stale' && live() && attempts.get(card)?.n !== n ? attempts.get(card)!.result : r,
    );
    attempts.set(card, { n, result });
    return result;
  }

  #openRule(turn: ChatTurn, card: AnswerCard): void {
    if (settingsStore.s.aiOpenFirst && !turn.cards.some((c) => c.open)) card.open = true;
  }

  async #attempt(thread: ChatThread, turn: ChatTurn, card: AnswerCard, live: () => boolean, force: boolean): Promise<CardResult> {
    const unknown = () => {
      // The provider went away since the cards were made: an answer that will never come.
      card.state = 'err';
      card.error = `${card.label}: 서비스 설정을 찾을 수 없어요`;
      return 'fail' as const;
    };
    if (!resolveLlmService(card.tag)) return unknown();
    const history = chatHistory(thread.turns, thread.turns.indexOf(turn), card.tag);
    const key = history.length ? '' : answerCacheKey(card.tag, turn.sent);
    const hit = key && !force ? this.cache.get(key) : undefined;
    if (hit !== undefined) {
      card.text = hit;
      card.reasoning = '';
      card.error = '';
      card.state = 'done';
      card.ms = 0;
      this.#openRule(turn, card);
      return 'ok';
    }
    // Pieces of a chatty stream arrive many times a frame: the card takes them once a frame,
    // so what reads its text (the view above all) runs per frame, not per piece.
    let pieces = '';
    let frame = 0;
    const takePieces = () => {
      frame = 0;
      if (live() && pieces) card.text += pieces;
      pieces = '';
    };
    const dropPieces = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      pieces = '';
    };
    try {
      const whole = await askModel({
        service: card.tag,
        prompt: turn.sent,
        history,
        live,
        onTry: () => {
          dropPieces();
          card.state = 'stream';
          card.text = '';
          card.reasoning = '';
          card.error = '';
          card.startedAt = Date.now();
        },
        onStream: (id) => (card.chatId = id),
        onEvent: (event) => {
          if (!live()) return;
          if (event.kind === 'delta') {
            // The first piece at once: whether a card has text decides which card opens.
            if (!card.text) {
              card.text = event.text;
            } else {
              pieces += event.text;
              if (frame === 0) frame = requestAnimationFrame(takePieces);
            }
            this.#openRule(turn, card);
          } else {
            card.reasoning += event.text;
          }
        },
      });
      dropPieces();
      if (!live()) return 'stale';
      card.text = whole;
      card.state = 'done';
      card.ms = Date.now() - card.startedAt;
      this.#openRule(turn, card);
      if (key) this.cache.store(key, whole);
      this.#save();
      return 'ok';
    } catch (error) {
      cancelAnimationFrame(frame);
      takePieces();
      if (!live()) return 'stale';
      if (error instanceof UnknownServiceError) return unknown();
      card.state = 'err';
      card.error = errorText(error);
      if (card.open && settingsStore.s.aiOpenFirst) {
        card.open = false;
        const next = turn.cards.find((c) => c.state === 'done' || (c.state === 'stream' && c.text));
        if (next) next.open = true;
      }
      return 'fail';
    }
  }
}

export const aiChatStore = new AiChatStore();
