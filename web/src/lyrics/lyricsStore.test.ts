// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LyricsResult } from '../shell/commandApi';
import { deferred } from '../test/commandApiFake';
import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { LYRICS_CACHE_FILE } from './lyricsCache';
import type { LyricsHit } from './lyricsText';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    fetchLyrics: vi.fn(),
    fetchSyncedLyrics: vi.fn(),
    storeRead: vi.fn(async (_name: string): Promise<string | null> => null),
    storeWrite: vi.fn(async (_name: string, _text: string): Promise<null> => null),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.metaStub })));
vi.mock('../player/playerStore.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ playerStore: m.playerStub })));
// Counted, to show that the clock never parses the text again.
vi.mock('./lyricsText', async (original) => {
  const real = await original<typeof import('./lyricsText')>();
  return { ...real, parseLrc: vi.fn(real.parseLrc) };
});

const { LyricsStore } = await import('./lyricsStore.svelte');
const { metaStub: meta, playerStub: player } = await import('../test/lyricsTestStubs.svelte');
const { parseLrc } = await import('./lyricsText');

type Answer = LyricsResult | string | Promise<LyricsResult>;
const NOTHING = (site: string) => `Not found: ${site}: Not found: lyrics not found`;
const result = (plain: string, synced = '', source = 'lrclib'): LyricsResult => ({ plain, synced, source, sourceUrl: `https://${source}/page` });
const LRC = '[00:10.00]first\n[00:20.00]<00:20.00>sec<00:21.00>ond\n[00:30.00]third';

/** Answers per "site|artist|title"; anything unlisted finds nothing. */
function lyricsAnswers(table: Record<string, Answer>) {
  api.fetchLyrics.mockImplementation(async (artist: string, title: string, site: string) => {
    const a = table[`${site}|${artist}|${title}`] ?? NOTHING(site);
    if (typeof a === 'string') throw a;
    return a;
  });
}

/** Answers of the time-tagged lookup, one per call; the last repeats. */
function syncedAnswers(...answers: Answer[]) {
  let n = 0;
  api.fetchSyncedLyrics.mockImplementation(async () => {
    const a = answers[Math.min(n++, answers.length - 1)];
    if (typeof a === 'string') throw a;
    return a;
  });
}

function cacheFile(pairs: [string, LyricsHit[]][]) {
  api.storeRead.mockImplementation(async (name: string) => (name === LYRICS_CACHE_FILE ? JSON.stringify(pairs) : null));
}

function written(): [string, LyricsHit[]][] {
  const calls = (api.storeWrite.mock.calls as unknown as [string, string][]).filter((c) => c[0] === LYRICS_CACHE_FILE);
  return calls.length ? JSON.parse(calls[calls.length - 1][1]) : [];
}

const hit = (site: string, plain: string, synced = ''): LyricsHit => ({ site, plain, synced, url: `https://${site}/page` });

beforeEach(() => {
  vi.useFakeTimers();
  api.fetchLyrics.mockReset();
  api.fetchSyncedLyrics.mockReset();
  api.storeRead.mockReset();
  api.storeRead.mockResolvedValue(null);
  api.storeWrite.mockReset();
  api.storeWrite.mockResolvedValue(null);
  settingsStore.s = defaultSettings();
  lyricsAnswers({});
  syncedAnswers('Not found: lrclib: no synced');
  meta.set('', '');
  meta.chapter = null;
  player.current = { videoId: 'vid00000001' };
  player.time = 0;
  player.seek.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('finding lyrics', () => {
  it('keeps the hits of the first query variant that finds any, and caches them', async () => {
    const first = deferred<LyricsResult>();
    lyricsAnswers({ 'lrclib|Artist|Song (Official Video)': first.promise, 'lyricsovh|Artist|Song': result('la la\nla  ', '', 'lyricsovh') });
    meta.set('Artist', 'Song (Official Video)');
    const store = new LyricsStore();
    const done = store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.sites).toEqual({ lrclib: 'loading', lyricsovh: 'none' });
    expect(store.lines).toEqual([]);
    first.reject(NOTHING('lrclib'));
    await done;

    expect(api.fetchLyrics.mock.calls.map((c) => c.join('|'))).toEqual([
      'Artist|Song (Official Video)|lrclib',
      'Artist|Song (Official Video)|lyricsovh',
      'Artist|Song|lrclib',
      'Artist|Song|lyricsovh',
    ]);
    expect(store.sites).toEqual({ lrclib: 'none', lyricsovh: 'ok' });
    expect(store.lines).toEqual(['la la', 'la']);
    expect(store.shown).toEqual(hit('lyricsovh', 'la la\nla  '));
    expect(written()).toEqual([['artist|song (official video)', [hit('lyricsovh', 'la la\nla  ')]]]);
    // Plain text only: the time-tagged lookup asked with the winning variant.
    expect(api.fetchSyncedLyrics.mock.calls).toEqual([['Artist', 'Song']]);
    expect(store.syncMiss).toBe('none');
  });

  it('treats an answer of blanks as nothing found', async () => {
    lyricsAnswers({ 'lrclib||Song': result('  \n ', ' ') });
    meta.set('', 'Song');
    const store = new LyricsStore();
    await store.load();
    expect([store.hits, store.sites.lrclib]).toEqual([[], 'none']);
  });

  it.each<[string, string, number]>([
    ['a client that could not be built', 'http client: no TLS backend', 3],
    ['a network failure behind the prefix', 'Not found: lrclib: network: connection refused', 1],
    ['a server error behind the prefix', 'Not found: lrclib: lrclib HTTP 503', 1],
    ['nothing found', 'Not found: lrclib: Not found: lyrics not found', 1],
  ])('reloads after 2.5 s and 5 s only for real failures: %s', async (_name, error, rounds) => {
    lyricsAnswers({ 'lrclib||Song': error, 'lyricsovh||Song': error });
    meta.set('', 'Song');
    const store = new LyricsStore();
    void store.load();
    await vi.advanceTimersByTimeAsync(0);
    const calls = () => api.fetchLyrics.mock.calls.length / 2;
    expect(calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(2499);
    expect(calls()).toBe(1);
    expect(store.loading).toBe(rounds > 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls()).toBe(Math.min(rounds, 2));
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls()).toBe(Math.min(rounds, 2));
    await vi.advanceTimersByTimeAsync(1);
    expect(calls()).toBe(rounds);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls()).toBe(rounds);
    expect(store.sites).toEqual({ lrclib: 'none', lyricsovh: 'none' });
  });

  it('drops a late answer for an earlier song and clears the old lines at once', async () => {
    const late = deferred<LyricsResult>();
    lyricsAnswers({ 'lrclib|A|One': late.promise, 'lrclib|B|Two': result('two') });
    meta.set('A', 'One');
    const store = new LyricsStore();
    const a = store.load();
    await vi.advanceTimersByTimeAsync(0);
    meta.set('B', 'Two');
    const b = store.load();
    expect([store.key, store.lines, store.sites]).toEqual(['b|two', [], {}]);
    await b;
    late.resolve(result('one'));
    await a;
    expect(store.hits).toEqual([hit('lrclib', 'two')]);
    expect(written().map(([k]) => k)).toEqual(['b|two']);
  });

  it('clears everything for an empty song key', async () => {
    lyricsAnswers({ 'lrclib|A|One': result('one') });
    meta.set('A', 'One');
    const store = new LyricsStore();
    await store.load();
    expect(store.text).toBe('one');
    meta.set('Someone', '');
    await store.load();
    expect([store.key, store.hits, store.sites, store.text]).toEqual(['', [], {}, '']);
  });

  it('reloads whenever the song key changes once started', async () => {
    lyricsAnswers({ 'lrclib|A|One': result('one') });
    const store = new LyricsStore();
    const stop = store.init();
    meta.set('A', 'One');
    flushSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.text).toBe('one');
    flushSync();
    expect(api.fetchLyrics).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('the time-tagged lookup', () => {
  beforeEach(() => {
    lyricsAnswers({ 'lrclib|A|One': result('plain one') });
    meta.set('A', 'One');
  });

  it.each<[string, string[], number[], string]>([
    ['a server error three times', ['Not found: lrclib: lrclib HTTP 503'], [0, 2000, 6000], 'down'],
    ['too many requests', ['Not found: lrclib: lrclib HTTP 429'], [0, 2000, 6000], 'down'],
    ['a time-out', ['Not found: lrclib: network: Operation timed out'], [0, 2000, 6000], 'down'],
    ['a client error status', ['Not found: lrclib: lrclib HTTP 400'], [0], 'none'],
    ['nothing found', ['Not found: lrclib: Not found: lyrics not found'], [0], 'none'],
    ['no synced text', ['Not found: lrclib: no synced'], [0], 'none'],
    ['down, then nothing found', ['Not found: lrclib: network: reset', 'Not found: lrclib: no synced'], [0, 2000], 'none'],
  ])('%s', async (_name, errors, times, miss) => {
    const at: number[] = [];
    let n = 0;
    api.fetchSyncedLyrics.mockImplementation(async () => {
      at.push(Date.now() - start);
      throw errors[Math.min(n++, errors.length - 1)];
    });
    const start = Date.now();
    const store = new LyricsStore();
    const done = store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.syncBusy).toBe(times.length > 1);
    await vi.advanceTimersByTimeAsync(60_000);
    await done;
    expect(at).toEqual(times);
    expect([store.syncMiss, store.syncBusy]).toEqual([miss, false]);
    expect(written()).toEqual([['a|one', [hit('lrclib', 'plain one')]]]);
  });

  it('retries as often as the setting says', async () => {
    settingsStore.s.syncRetries = 0;
    syncedAnswers('Not found: lrclib: lrclib HTTP 502');
    const store = new LyricsStore();
    await store.load();
    expect(api.fetchSyncedLyrics).toHaveBeenCalledTimes(1);
    expect(store.syncMiss).toBe('down');
  });

  it('stops when the song changes during a wait', async () => {
    syncedAnswers('Not found: lrclib: lrclib HTTP 503');
    const store = new LyricsStore();
    void store.load();
    await vi.advanceTimersByTimeAsync(1000);
    meta.set('B', 'Two');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.fetchSyncedLyrics).toHaveBeenCalledTimes(1);
  });

  it("replaces the hit of the answer's site and caches the synced text", async () => {
    lyricsAnswers({ 'lrclib|A|One': result('plain one'), 'lyricsovh|A|One': result('ovh one', '', 'lyricsovh') });
    syncedAnswers('Not found: lrclib: lrclib HTTP 503', result('plain one', LRC));
    const store = new LyricsStore();
    const done = store.load();
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    const synced = { site: 'lrclib', plain: 'plain one', synced: LRC, url: 'https://lrclib/page' };
    expect(store.hits).toEqual([hit('lyricsovh', 'ovh one'), synced]);
    expect([store.syncMiss, store.syncBusy, store.synced, store.shown?.site]).toEqual(['', false, true, 'lrclib']);
    expect(store.lines).toEqual(['first', 'second', 'third']);
    expect(written()).toEqual([['a|one', [hit('lyricsovh', 'ovh one'), synced]]]);
  });

  it('runs again for the current query on retry', async () => {
    syncedAnswers('Not found: lrclib: no synced', result('', LRC));
    const store = new LyricsStore();
    await store.load();
    expect(store.syncMiss).toBe('none');
    await store.retrySync();
    expect(api.fetchSyncedLyrics.mock.calls).toEqual([
      ['A', 'One'],
      ['A', 'One'],
    ]);
    expect([store.syncMiss, store.synced]).toEqual(['', true]);
  });
});

describe('the cache', () => {
  it('is used before the sites, and a song without synced text looks once per run', async () => {
    cacheFile([['a|one', [hit('lyricsovh', 'cached')]]]);
    meta.set('A', 'One');
    const store = new LyricsStore();
    await store.load();
    meta.set('B', 'Two');
    await store.load();
    meta.set('A', 'One');
    await store.load();
    expect(api.fetchLyrics.mock.calls.filter((c) => c[1] === 'One')).toEqual([]);
    expect(api.fetchSyncedLyrics.mock.calls).toEqual([['A', 'One']]);
    expect([store.text, store.sites]).toEqual(['cached', { lrclib: 'none', lyricsovh: 'ok' }]);
    expect(api.storeRead).toHaveBeenCalledTimes(1);
  });

  it('is skipped by a forced load', async () => {
    cacheFile([['a|one', [hit('lyricsovh', 'cached')]]]);
    lyricsAnswers({ 'lrclib|A|One': result('fresh', LRC) });
    meta.set('A', 'One');
    const store = new LyricsStore();
    await store.load(true);
    expect(store.shown?.plain).toBe('fresh');
    expect(written()).toEqual([['a|one', [{ site: 'lrclib', plain: 'fresh', synced: LRC, url: 'https://lrclib/page' }]]]);
  });

  it('drops the song stored first when a 31st is stored, even if it was shown since', async () => {
    cacheFile(Array.from({ length: 30 }, (_, i): [string, LyricsHit[]] => [`k${i}|song`, [hit('lrclib', `text ${i}`, LRC)]]));
    lyricsAnswers({ 'lrclib|New|Song': result('new') });
    const store = new LyricsStore();
    meta.set('K0', 'Song');
    await store.load();
    expect(store.text).toBe('first\nsecond\nthird');
    meta.set('New', 'Song');
    await store.load();
    const keys = written().map(([k]) => k);
    expect(keys).toHaveLength(30);
    expect(keys[0]).toBe('k1|song');
    expect(keys[29]).toBe('new|song');
  });

  it('starts empty when the file cannot be read', async () => {
    api.storeRead.mockRejectedValue('io: permission denied');
    lyricsAnswers({ 'lrclib|A|One': result('one') });
    meta.set('A', 'One');
    const store = new LyricsStore();
    await store.load();
    expect(store.text).toBe('one');
  });
});

describe('timing and choices', () => {
  async function syncedSong(store: InstanceType<typeof LyricsStore>) {
    lyricsAnswers({ 'lrclib|A|One': result('', LRC) });
    meta.set('A', 'One');
    await store.load();
  }

  it('follows the player with the chapter start and the offset', async () => {
    const store = new LyricsStore();
    await syncedSong(store);
    meta.chapter = { start: 100, title: 'One' };
    player.time = 109.9;
    expect([store.cur, store.word]).toEqual([-1, -1]);
    player.time = 110;
    expect([store.cur, store.word]).toEqual([0, -1]);
    player.time = 120.5;
    expect([store.cur, store.word]).toEqual([1, 0]);
    player.time = 121;
    expect([store.cur, store.word]).toEqual([1, 1]);
  });

  it('parses the shown text once however often the clock moves', async () => {
    const store = new LyricsStore();
    await syncedSong(store);
    vi.mocked(parseLrc).mockClear();
    let seen = 0;
    for (let i = 0; i < 1000; i++) {
      player.time = i * 0.05;
      seen += store.cur + store.word;
    }
    expect(seen).not.toBe(0);
    expect(parseLrc).toHaveBeenCalledTimes(1);
  });

  it('keeps the offset per video in hundredths and removes it at zero', async () => {
    const store = new LyricsStore();
    const offsets = () => settingsStore.s.lyricsOffsets;
    store.nudge(0.2);
    expect(offsets()).toEqual({ vid00000001: 0.2 });
    store.nudge(0.2);
    expect(offsets()).toEqual({ vid00000001: 0.4 });
    store.nudge(-0.4);
    expect(offsets()).toEqual({});
    player.current = null;
    store.nudge(0.2);
    expect(offsets()).toEqual({});
  });

  it('syncs a line to now and seeks to a line within a chapter', async () => {
    const store = new LyricsStore();
    await syncedSong(store);
    meta.chapter = { start: 100, title: 'One' };
    player.time = 112;
    store.syncTo(1);
    expect(settingsStore.s.lyricsOffsets).toEqual({ vid00000001: 7.95 });
    expect(store.cur).toBe(1);
    store.seekTo(0);
    expect(player.seek).toHaveBeenCalledWith(expect.closeTo(102.05, 9));
    expect(store.cur).toBe(0);
  });

  it('pins a site for the video, and a second pick unpins it', async () => {
    lyricsAnswers({ 'lrclib|A|One': result('', LRC), 'lyricsovh|A|One': result('plain', '', 'lyricsovh') });
    meta.set('A', 'One');
    const store = new LyricsStore();
    await store.load();
    expect(store.shown?.site).toBe('lrclib');
    store.pick('lyricsovh');
    expect([store.pinned, store.shown?.site, store.synced, store.cur]).toEqual(['lyricsovh', 'lyricsovh', false, -1]);
    expect(store.lines).toEqual(['plain']);
    store.pick('lyricsovh');
    expect([settingsStore.s.lyricsPick, store.shown?.site]).toEqual([{}, 'lrclib']);
  });
});
