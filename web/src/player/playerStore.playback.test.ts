// @vitest-environment jsdom
// The store against a fake player frame: messages both ways, skipping, saving, the resilience
// timelines and the three logs, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { QueueTrack } from './playerStore.svelte';

const files = vi.hoisted(() => new Map<string, string>());
const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytPlaylistItems: vi.fn(),
    playerPort: vi.fn(),
    storeRead: vi.fn(async (name: string) => files.get(name) ?? null),
    storeWrite: vi.fn(async (name: string, text: string) => {
      files.set(name, text);
      return null;
    }),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { playerStore, trackFromVideo } = await import('./playerStore.svelte');
const { settingsStore } = await import('../shell/settings.svelte');

type Msg = { tt: string } & Record<string, unknown>;
const frame = { postMessage: vi.fn() };
const posted = (): Msg[] => frame.postMessage.mock.calls.map((c) => c[0] as Msg);
const sent = (tt: string) => posted().filter((m) => m.tt === tt);
const id = (c: string) => c.repeat(11);
const track = (c: string): QueueTrack =>
  trackFromVideo({ videoId: id(c), title: `title ${c}`, channel: 'Ch', channelThumb: '', thumb: '', published: '', views: '', length: '' }, { kind: 'search', name: 'q' });
const tracks = (...cs: string[]) => cs.map(track);
/** A message from the page about the current video (or `v`). */
const page = (m: Msg) => playerStore.onMessage({ v: playerStore.current?.videoId, ...m });
const log = (name: string): Record<string, unknown>[] => JSON.parse(files.get(name) ?? '[]');
const kinds = () => log('track-log.json').map((r) => r.kind);

let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
function setHidden(hidden: boolean) {
  visibility = hidden ? 'hidden' : 'visible';
  playerStore.onVisibility(hidden);
}

/** Plays `cs` with the first track reported playing, and forgets what was posted so far. */
function playing(...cs: string[]) {
  playerStore.load(tracks(...cs));
  page({ tt: 'state', s: 1 });
  frame.postMessage.mockClear();
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.useFakeTimers();
  Object.assign(settingsStore.s, { shuffle: false, repeat: 'off', skipBlocked: true, resume: true, volume: 80 });
  playerStore.attach(frame as unknown as Window);
  visibility = 'visible';
  files.clear();
});

afterEach(async () => {
  playerStore.load([]);
  setHidden(false);
  await vi.advanceTimersByTimeAsync(200_000);
  frame.postMessage.mockClear();
  vi.useRealTimers();
  warn.mockRestore();
});

describe('the page link', () => {
  it('keeps loads until the page is ready, then sends the volume and the last load', () => {
    playerStore.load(tracks('a'));
    playerStore.load(tracks('b'), 0, { autoplay: false });
    expect(sent('load')).toEqual([]);
    page({ tt: 'ready' });
    expect(posted()).toEqual([
      { tt: 'vol', v: 80 },
      { tt: 'load', v: id('b'), start: 0, autoplay: false },
    ]);
    expect(playerStore.ready).toBe(true);
    playerStore.load(tracks('c'));
    expect(sent('load').at(-1)).toEqual({ tt: 'load', v: id('c'), start: 0, autoplay: true });
  });

  it('ignores state, time and error messages about another video', () => {
    playing('a', 'b');
    for (const m of [{ tt: 'state', s: 0 }, { tt: 'time', t: 50, d: 100 }, { tt: 'err', code: 150 }]) {
      playerStore.onMessage({ ...m, v: id('z') });
    }
    vi.advanceTimersByTime(5000);
    expect(playerStore.current?.videoId).toBe(id('a'));
    expect([playerStore.time, playerStore.error, playerStore.playing]).toEqual([0, null, true]);
  });

  it('mirrors time, duration and state; an end plays the next track', () => {
    playing('a', 'b');
    page({ tt: 'time', t: 12.5, d: 200 });
    page({ tt: 'time', t: 13, d: 0 });
    expect([playerStore.time, playerStore.duration]).toEqual([13, 200]);
    page({ tt: 'state', s: 3 });
    expect([playerStore.playing, playerStore.buffering]).toEqual([false, true]);
    page({ tt: 'state', s: 0 });
    expect(playerStore.current?.videoId).toBe(id('b'));
    expect(sent('load')).toEqual([{ tt: 'load', v: id('b'), start: 0, autoplay: true }]);
  });

  it('sends transport commands with clamped values', () => {
    playing('a');
    playerStore.duration = 200;
    playerStore.seek(500);
    playerStore.seekBy(-1000);
    playerStore.setVolume(140);
    playerStore.setVolume(33.6);
    playerStore.setVolume(-5);
    playerStore.pause();
    playerStore.stop();
    expect(posted()).toEqual([
      { tt: 'seek', t: 199.5 },
      { tt: 'seek', t: 0 },
      { tt: 'vol', v: 100 },
      { tt: 'vol', v: 34 },
      { tt: 'vol', v: 0 },
      { tt: 'pause' },
      { tt: 'stop' },
    ]);
    expect(settingsStore.s.volume).toBe(0);
  });

  it('toggles between pause and play, and starts a failed track again from 0', () => {
    playing('a');
    playerStore.toggle();
    page({ tt: 'state', s: 2 });
    playerStore.toggle();
    expect(posted()).toEqual([{ tt: 'pause' }, { tt: 'play' }]);
    page({ tt: 'time', t: 30, d: 100 });
    settingsStore.s.skipBlocked = false;
    page({ tt: 'err', code: 5 });
    frame.postMessage.mockClear();
    playerStore.toggle();
    expect(posted()).toEqual([{ tt: 'load', v: id('a'), start: 0, autoplay: true }]);
    expect(playerStore.error).toBeNull();
  });

  it('reaches the commands through window.__media', () => {
    playing('a', 'b');
    const media = (window as unknown as { __media: (c: string, v?: unknown) => void }).__media;
    media('pause');
    media('seek', 7);
    media('seek', 'x');
    media('next');
    expect(posted().map((m) => m.tt)).toEqual(['pause', 'seek', 'load']);
    expect(playerStore.current?.videoId).toBe(id('b'));
  });

  it('tells a mobile shell what plays, when there is one', () => {
    const nowPlaying = vi.fn();
    (window as unknown as { KvlNative?: object }).KvlNative = { nowPlaying };
    try {
      playerStore.load(tracks('a', 'b'), 0, { title: 'Mix' });
      page({ tt: 'state', s: 1 });
      expect(JSON.parse(nowPlaying.mock.calls.at(-1)![0])).toEqual({
        active: true,
        playing: true,
        title: 'title a',
        artist: 'Ch',
        album: 'Mix',
        art: expect.stringContaining(`/vi/${id('a')}/hqdefault.jpg`),
        pos: 0,
        dur: 0,
        hasNext: true,
      });
    } finally {
      delete (window as unknown as { KvlNative?: object }).KvlNative;
    }
  });
});

describe('blocked videos', () => {
  it.each([2, 5, 100, 101, 150, undefined])('skips after 2.5 s on error %s', (code) => {
    playing('a', 'b');
    page({ tt: 'err', code });
    expect(playerStore.error).toBe(code ?? -1);
    vi.advanceTimersByTime(2499);
    expect(playerStore.current?.videoId).toBe(id('a'));
    vi.advanceTimersByTime(1);
    expect(playerStore.current?.videoId).toBe(id('b'));
  });

  it('stops wanting to play at the last entry, and without skipBlocked', () => {
    for (const [cs, skip] of [[['a'], true], [['a', 'b'], false]] as const) {
      settingsStore.s.skipBlocked = skip;
      playing(...cs);
      page({ tt: 'err', code: 150 });
      vi.advanceTimersByTime(10_000);
      expect(playerStore.current?.videoId).toBe(id('a'));
      expect(playerStore.wantsPlayback).toBe(false);
    }
  });

  it('with repeat one restarts the blocked track every 2.5 s while entries follow it', () => {
    settingsStore.s.repeat = 'one';
    playing('a', 'b');
    for (let i = 0; i < 3; i++) {
      page({ tt: 'err', code: 150 });
      vi.advanceTimersByTime(2500);
    }
    expect(sent('load')).toEqual(Array(3).fill({ tt: 'load', v: id('a'), start: 0, autoplay: true }));
  });

  it('drops a pending skip when the user moves on first', () => {
    playing('a', 'b', 'c');
    page({ tt: 'err', code: 150 });
    playerStore.jump(2);
    vi.advanceTimersByTime(5000);
    expect(playerStore.current?.videoId).toBe(id('c'));
  });
});

describe('saving the queue', () => {
  it('writes 300 ms after the first change, then again while playing once the last write is 10 s old', async () => {
    playerStore.load(tracks('a', 'b'), 1, { title: 'T' });
    await vi.advanceTimersByTimeAsync(200);
    playerStore.append(tracks('c'));
    await vi.advanceTimersByTimeAsync(100);
    const first = JSON.parse(files.get('queue.json')!);
    expect(first).toMatchObject({ order: [0, 1, 2], pos: 1, queued: 0, title: 'T', time: 0, duration: 0 });
    expect(Object.keys(first)).toEqual(['tracks', 'order', 'pos', 'queued', 'title', 'time', 'duration']);
    const writes = () => (api.storeWrite.mock.calls as unknown as string[][]).filter((c) => c[0] === 'queue.json').length;
    const before = writes();
    for (let t = 1; t <= 9; t++) {
      page({ tt: 'time', t, d: 100 });
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(writes()).toBe(before);
    await vi.advanceTimersByTimeAsync(1500);
    page({ tt: 'time', t: 10.5, d: 100 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toBe(before + 1);
    expect(JSON.parse(files.get('queue.json')!)).toMatchObject({ time: 10.5, duration: 100 });
  });

  it('restores the saved queue cued at the resume point, or at 0 with resume off', async () => {
    const saved = JSON.stringify({ tracks: tracks('a', 'b'), order: [1, 0], pos: 0, queued: 0, title: 'T', time: 61.7, duration: 240 });
    for (const [resume, start] of [[true, 61], [false, 0]] as const) {
      settingsStore.s.resume = resume;
      files.set('queue.json', saved);
      frame.postMessage.mockClear();
      await playerStore.restore();
      expect(sent('load')).toEqual([{ tt: 'load', v: id('b'), start, autoplay: false }]);
      expect([playerStore.title, playerStore.time, playerStore.duration, playerStore.wantPlay]).toEqual(['T', start, 240, false]);
    }
  });

  it('keeps the empty queue for a torn file and says so on the console', async () => {
    playerStore.load([]);
    files.set('queue.json', '{"tracks":[{"videoId":"aaaaaaaaaaa"');
    await playerStore.restore();
    expect(playerStore.current).toBeNull();
    expect(warn.mock.calls[0][0]).toBe('queue restore failed');
  });
});

describe('resilience', () => {
  it('pushes play at 0, 300, 1000 and 2500 ms when YouTube pauses right after the page is hidden', async () => {
    playing('a');
    setHidden(true);
    await vi.advanceTimersByTimeAsync(3000);
    page({ tt: 'state', s: 2 });
    const at: number[] = [];
    const t0 = Date.now();
    frame.postMessage.mockImplementation((m: Msg) => m.tt === 'play' && at.push(Date.now() - t0));
    await vi.advanceTimersByTimeAsync(5000);
    frame.postMessage.mockImplementation(() => {});
    expect(at).toEqual([0, 300, 1000, 2500]);
    expect(log('pause-log.json')).toEqual([expect.objectContaining({ v: id('a'), title: 'title a', visible: 'hidden', off: true })]);
  });

  it('stops pushing once playback resumes', async () => {
    playing('a');
    setHidden(true);
    page({ tt: 'state', s: 2 });
    await vi.advanceTimersByTimeAsync(500);
    page({ tt: 'state', s: 1 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent('play')).toHaveLength(2);
  });

  it('gives up a stray off-screen pause after 60 s without playing', async () => {
    playing('a');
    page({ tt: 'time', t: 41.6, d: 200 });
    setHidden(true);
    await vi.advanceTimersByTimeAsync(5000);
    page({ tt: 'state', s: 2 });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(playerStore.wantsPlayback).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(playerStore.wantsPlayback).toBe(false);
    expect(log('track-log.json')).toEqual([{ at: expect.any(String), kind: 'off-pause-giveup', v: id('a'), t: 42 }]);
    expect(sent('play')).toEqual([]);
  });

  it('takes a visible pause in the player as the user’s after 2.5 s; a later hide changes nothing', async () => {
    playing('a');
    page({ tt: 'state', s: 2 });
    await vi.advanceTimersByTimeAsync(2499);
    expect(playerStore.wantsPlayback).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(playerStore.wantsPlayback).toBe(false);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent('play')).toEqual([]);
  });

  it('nudges a next track that never starts, reloads it once at 20 s and gives up at 40 s', async () => {
    playing('a', 'b');
    page({ tt: 'state', s: 0 });
    const t0 = Date.now();
    const events: string[] = [];
    frame.postMessage.mockImplementation((m: Msg) => events.push(`${Date.now() - t0} ${m.tt}${m.tt === 'load' ? ` ${m.start}` : ''}`));
    await vi.advanceTimersByTimeAsync(7000);
    page({ tt: 'time', t: 7.9, d: 200 });
    await vi.advanceTimersByTimeAsync(100_000);
    frame.postMessage.mockImplementation(() => {});
    expect(events).toEqual(['2500 play', '6000 play', '12000 play', '20000 load 7', '22500 play', '26000 play', '32000 play']);
    expect(kinds()).toEqual(['auto-next', 'nudge', 'nudge', 'nudge', 'reload', 'nudge', 'nudge', 'nudge', 'stuck']);
    const [autoNext, , , , reload, , , , stuck] = log('track-log.json');
    expect(autoNext).toMatchObject({ from: id('a'), to: id('b'), off: false });
    expect(reload).toMatchObject({ v: id('b'), why: 'auto-next', ms: 20_000, off: false, buffering: false, error: null });
    expect(stuck).toMatchObject({ v: id('b'), why: 'auto-next', ms: 40_000 });
  });

  it('closes the start watch with "started" when the next track plays', async () => {
    playing('a', 'b');
    page({ tt: 'state', s: 0 });
    await vi.advanceTimersByTimeAsync(3000);
    page({ tt: 'state', s: 1 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(kinds()).toEqual(['auto-next', 'nudge', 'started']);
    expect(log('track-log.json')[2]).toMatchObject({ v: id('b'), why: 'auto-next', ms: 3000, reloaded: false });
    expect(sent('play')).toHaveLength(1);
  });

  it('writes diagnostics only from a hidden page, once visible again or after 60 s', async () => {
    playing('a');
    page({ tt: 'diag', k: 'q', q: 'hd720' });
    await vi.advanceTimersByTimeAsync(0);
    expect(files.has('play-diag.json')).toBe(false);
    setHidden(true);
    page({ tt: 'diag', k: 'tickgap', ms: 2000 });
    page({ tt: 'state', s: 3, buf: 1.5 });
    setHidden(false);
    page({ tt: 'diag', k: 'q', q: 'hd1080' });
    await vi.advanceTimersByTimeAsync(0);
    expect(log('play-diag.json')).toEqual([
      { at: expect.any(String), v: id('a'), k: 'tickgap', ms: 2000 },
      { at: expect.any(String), v: id('a'), k: 'buffering', t: 0, buf: 1.5 },
    ]);
    setHidden(true);
    page({ tt: 'diag', k: 'stall', ms: 900, t: 3, buf: 0 });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(log('play-diag.json')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(log('play-diag.json').map((r) => r.k)).toEqual(['tickgap', 'buffering', 'stall']);
  });

  it('keeps the last 50 pauses in order, also when they come faster than the writes', async () => {
    playing('a');
    files.set('pause-log.json', '{"not":"a list"}');
    for (let t = 0; t < 55; t++) {
      page({ tt: 'time', t, d: 100 });
      page({ tt: 'state', s: 1 });
      page({ tt: 'state', s: 2 });
    }
    await vi.advanceTimersByTimeAsync(0);
    const kept = log('pause-log.json');
    expect(kept.map((r) => r.t)).toEqual(Array.from({ length: 50 }, (_, i) => i + 5));
    expect(files.get('pause-log.json')!.startsWith('[\n {\n  "at"')).toBe(true);
  });
});
