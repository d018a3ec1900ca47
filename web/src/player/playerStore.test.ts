// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VideoItem, VideoMeta, VideoPage } from '../shell/commandApi';
import type { QueueTrack } from './playerStore.svelte';
import type { LibraryRow } from '../library/tree';
import { deferred } from '../test/commandApiFake';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytPlaylistItems: vi.fn(),
    ytVideoMeta: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { playerStore, trackFromVideo } = await import('./playerStore.svelte');
const { nowPlayingMeta } = await import('./nowPlayingMeta.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { libraryStore } = await import('../library/libraryStore.svelte');

function video(videoId: string): VideoItem {
  return { videoId, title: `title ${videoId}`, channel: 'Ch', channelThumb: '', thumb: '', published: '', views: '', length: '' };
}
function track(videoId: string): QueueTrack {
  return trackFromVideo(video(videoId), { kind: 'search', name: 'x' });
}
const tracks = (...ids: string[]) => ids.map(track);
const ids = () => playerStore.order.map((i) => playerStore.tracks[i].videoId);
function pageOf(items: string[], nextPageToken = '', title = ''): VideoPage {
  return { items: items.map(video), nextPageToken, title };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  settingsStore.s.shuffle = false;
  playerStore.load([]);
  api.ytPlaylistItems.mockReset();
  api.ytVideoMeta.mockReset();
});

describe('playerStore queue', () => {
  it('makes the start entry current, clamped to the list; it wants to play until the page says it does', () => {
    const cases: [number, string | null][] = [
      [0, 'a'],
      [2, 'c'],
      [9, 'c'],
      [-4, 'a'],
      [Number.NaN, 'a'],
    ];
    for (const [start, want] of cases) {
      playerStore.load(tracks('a', 'b', 'c'), start, { title: 'T' });
      expect(playerStore.current?.videoId, `start ${start}`).toBe(want);
      expect(ids()).toEqual(['a', 'b', 'c']);
    }
    expect(playerStore.title).toBe('T');
    expect(playerStore.wantPlay).toBe(true);
    expect(playerStore.playing).toBe(false);
    playerStore.load([]);
    expect(playerStore.current).toBeNull();
    expect(playerStore.pos).toBe(-1);
  });

  it('puts the start entry first when shuffling and keeps every entry once', () => {
    playerStore.load(tracks('0', '1', '2', '3', '4', '5', '6', '7', '8', '9'), 4, { shuffle: true });
    expect(playerStore.order[0]).toBe(4);
    expect([...playerStore.order].sort((x, y) => x - y)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(playerStore.pos).toBe(0);
    expect(playerStore.current?.videoId).toBe('4');
    expect(settingsStore.s.shuffle).toBe(true);
  });

  it('queues play-next entries in the order asked, right after the current one, under fresh keys', () => {
    playerStore.load(tracks('a', 'b', 'c', 'd', 'e'), 3);
    const first = track('A');
    playerStore.playNext(first);
    playerStore.playNext(track('B'));
    expect(ids()).toEqual(['a', 'b', 'c', 'd', 'A', 'B', 'e']);
    expect(playerStore.queued).toBe(2);
    expect(playerStore.current?.videoId).toBe('d');
    expect(playerStore.tracks.at(-2)?.key).not.toBe(first.key);
  });

  it('starts an empty queue with a play-next entry or an appended list', () => {
    playerStore.playNext(track('a'));
    expect(playerStore.current?.videoId).toBe('a');
    playerStore.load([], 0, { title: 'kept' });
    playerStore.append(tracks('x', 'y'));
    expect(playerStore.current?.videoId).toBe('x');
    expect(playerStore.title).toBe('kept');
  });

  it('appends behind the kept part; with shuffle on only the rest is mixed', () => {
    playerStore.load(tracks('a', 'b', 'c'), 1);
    playerStore.playNext(track('n'));
    playerStore.append(tracks('d'));
    expect(ids()).toEqual(['a', 'b', 'n', 'c', 'd']);
    settingsStore.s.shuffle = true;
    playerStore.append(tracks('e', 'f'));
    expect(ids().slice(0, 3)).toEqual(['a', 'b', 'n']);
    expect(ids().slice(3).sort()).toEqual(['c', 'd', 'e', 'f']);
    expect(playerStore.current?.videoId).toBe('b');
  });

  it('clamps seeks at 0 and, with a known length, half a second before the end', () => {
    playerStore.load(tracks('a'));
    playerStore.seek(-3);
    expect(playerStore.time).toBe(0);
    playerStore.seek(500);
    expect(playerStore.time).toBe(500);
    playerStore.duration = 200;
    playerStore.seek(500);
    expect(playerStore.time).toBe(199.5);
  });
});

describe('playerStore playlists', () => {
  it('queues the first page, then appends the later pages', async () => {
    api.ytPlaylistItems.mockResolvedValueOnce(pageOf(['a', 'b'], 'P2', 'From YouTube')).mockResolvedValueOnce(pageOf(['c']));
    await playerStore.playPlaylist('PL1', '', { start: 1 });
    expect(api.ytPlaylistItems.mock.calls).toEqual([
      ['PL1', ''],
      ['PL1', 'P2'],
    ]);
    expect(ids()).toEqual(['a', 'b', 'c']);
    expect(playerStore.current?.videoId).toBe('b');
    expect(playerStore.title).toBe('From YouTube');
    expect(playerStore.current?.src).toEqual({ kind: 'playlist', name: '', listId: 'PL1' });
  });

  it('names the library folders above a playlist played from the library', async () => {
    libraryStore.nodes = [];
    const outer = libraryStore.addFolder(null, 'Outer')!;
    const inner = libraryStore.addFolder(outer, 'Inner')!;
    const node = libraryStore.addItem(inner, { kind: 'playlist', listId: 'PL1', name: 'Mix', url: '' });
    api.ytPlaylistItems.mockResolvedValueOnce(pageOf(['a']));
    await playerStore.playPlaylist('PL1', 'Mix', { libId: node });
    expect(playerStore.current?.src).toEqual({ kind: 'playlist', name: 'Mix', listId: 'PL1', libId: node, path: ['Outer', 'Inner'] });
    expect(playerStore.title).toBe('Mix');
  });

  it('fails on an empty playlist and keeps the queue', async () => {
    playerStore.load(tracks('a'));
    api.ytPlaylistItems.mockResolvedValueOnce(pageOf([]));
    await expect(playerStore.playPlaylist('PL1', 'Mix')).rejects.toThrow('재생목록에 재생할 영상이 없습니다');
    expect(ids()).toEqual(['a']);
  });

  it('stops paging a playlist once another load or a cancel came in', async () => {
    for (const interrupt of [() => playerStore.load(tracks('z')), () => playerStore.cancelLoading()]) {
      let release!: (p: VideoPage) => void;
      api.ytPlaylistItems.mockReset();
      api.ytPlaylistItems.mockResolvedValueOnce(pageOf(['a'], 'P2')).mockReturnValueOnce(new Promise((r) => (release = r)));
      const running = playerStore.playPlaylist('PL1', 'Mix');
      await vi.waitFor(() => expect(api.ytPlaylistItems).toHaveBeenCalledTimes(2));
      interrupt();
      const before = ids();
      release(pageOf(['late'], 'P3'));
      await running;
      expect(ids()).toEqual(before);
      expect(api.ytPlaylistItems).toHaveBeenCalledTimes(2);
    }
  });

  it('drops a first page that arrives after a newer load', async () => {
    let release!: (p: VideoPage) => void;
    api.ytPlaylistItems.mockReturnValueOnce(new Promise((r) => (release = r)));
    const running = playerStore.playPlaylist('PL1', 'Mix');
    playerStore.load(tracks('z'));
    release(pageOf(['a']));
    await running;
    expect(ids()).toEqual(['z']);
  });
});

describe('nowPlayingMeta', () => {
  function meta(title: string): VideoMeta {
    return { title, channel: 'Ch', description: `about ${title}`, published: '', views: '', likes: '', thumb: '', length: 0 };
  }

  beforeEach(() => {
    nowPlayingMeta.metas = {};
    nowPlayingMeta.init();
  });
  afterEach(() => playerStore.load([]));

  it('shows the metadata of the current video only, also when an earlier answer comes late', async () => {
    let late!: (m: VideoMeta) => void;
    api.ytVideoMeta.mockReturnValueOnce(new Promise((r) => (late = r))).mockResolvedValueOnce(meta('second'));
    playerStore.load(tracks('v1'));
    await settle();
    playerStore.load(tracks('v2'));
    await settle();
    expect(nowPlayingMeta.meta?.title).toBe('second');
    late(meta('first'));
    await settle();
    expect(nowPlayingMeta.meta?.title).toBe('second');
    // Kept for when the first video comes back, without asking again.
    playerStore.load(tracks('v1'));
    await settle();
    expect(nowPlayingMeta.meta?.title).toBe('first');
    expect(api.ytVideoMeta.mock.calls).toEqual([['v1'], ['v2']]);
  });

  it('asks again after a failure, and has nothing without a track', async () => {
    api.ytVideoMeta.mockRejectedValueOnce(new Error('down')).mockResolvedValueOnce(meta('ok'));
    playerStore.load(tracks('v1'));
    await settle();
    expect(nowPlayingMeta.meta).toBeNull();
    await nowPlayingMeta.ensureMeta('v1');
    expect(nowPlayingMeta.meta?.title).toBe('ok');
    playerStore.load([]);
    expect(nowPlayingMeta.meta).toBeNull();
  });
});

describe('playerStore moving through the queue', () => {
  afterEach(() => {
    settingsStore.s.repeat = 'off';
    settingsStore.s.shuffle = false;
  });

  const current = () => playerStore.current?.videoId;

  it.each([
    ['manual next at the end, repeat off: nothing', { pos: 2, repeat: 'off' }, (p: typeof playerStore) => p.next(), 'c', true],
    ['automatic next at the end, repeat off: stops', { pos: 2, repeat: 'off' }, (p: typeof playerStore) => p.next(true), 'c', false],
    ['next at the end, repeat all: the first', { pos: 2, repeat: 'all' }, (p: typeof playerStore) => p.next(), 'a', true],
    ['automatic next, repeat one: the same track', { pos: 1, repeat: 'one' }, (p: typeof playerStore) => p.next(true), 'b', true],
    ['manual next, repeat one: the next track', { pos: 1, repeat: 'one' }, (p: typeof playerStore) => p.next(), 'c', true],
    ['prev after 3 s: back to the start of the track', { pos: 2, time: 3.5 }, (p: typeof playerStore) => p.prev(), 'c', true],
    ['prev within 3 s: the previous track', { pos: 2, time: 2 }, (p: typeof playerStore) => p.prev(), 'b', true],
    ['prev at the first entry: its start', { pos: 0, time: 1 }, (p: typeof playerStore) => p.prev(), 'a', true],
  ] as const)('%s', (_what, setup, op, want, wantsPlayback) => {
    settingsStore.s.repeat = 'repeat' in setup ? setup.repeat : 'off';
    playerStore.load(tracks('a', 'b', 'c'), setup.pos);
    if ('time' in setup) playerStore.time = setup.time;
    op(playerStore);
    expect(current()).toBe(want);
    expect(playerStore.wantsPlayback).toBe(wantsPlayback);
    if ('time' in setup && want === ['a', 'b', 'c'][setup.pos]) expect(playerStore.time).toBe(0);
  });

  it('skips excluded sources both ways, but prev never below the first entry', () => {
    const from = (name: string, ...ids: string[]) => ids.map((v) => trackFromVideo(video(v), { kind: 'search', name }));
    playerStore.load([...from('x', 'a'), ...from('y', 'b', 'c'), ...from('x', 'd')]);
    playerStore.toggleExclude('y');
    playerStore.next();
    expect(current()).toBe('d');
    playerStore.prev();
    expect(current()).toBe('a');
    playerStore.toggleExclude('x');
    playerStore.toggleExclude('y');
    expect(playerStore.excluded).toEqual(['x']);
    playerStore.jump(2);
    playerStore.prev();
    expect(current()).toBe('b');
    playerStore.prev();
    expect(current()).toBe('a');
  });

  it('reshuffles the others behind the finished track when repeat all wraps with shuffle on', () => {
    playerStore.load(tracks('a', 'b', 'c', 'd', 'e'), 0, { shuffle: true });
    settingsStore.s.repeat = 'all';
    playerStore.removeAt(4);
    const left = [...playerStore.order];
    playerStore.jump(3);
    const finished = playerStore.order[3];
    playerStore.next();
    expect(playerStore.order[0]).toBe(finished);
    expect(playerStore.pos).toBe(1);
    expect([...playerStore.order].sort()).toEqual([...left].sort());
  });

  it('counts play-next entries down as they play; prev and a backward jump leave the count', () => {
    playerStore.load(tracks('a', 'b', 'c', 'd'), 3);
    playerStore.playNext(track('A'));
    playerStore.playNext(track('B'));
    playerStore.next();
    expect([current(), playerStore.queued]).toEqual(['A', 1]);
    playerStore.prev();
    expect([current(), playerStore.queued]).toEqual(['d', 1]);
    playerStore.jump(1);
    expect([current(), playerStore.queued]).toEqual(['b', 1]);
    playerStore.jump(4);
    expect([current(), playerStore.queued]).toEqual(['A', 0]);
  });

  it.each([
    ['remove the current entry: nothing', (p: typeof playerStore) => p.removeAt(2), ['a', 'b', 'c', 'd', 'e'], 'c', 1],
    ['remove before pos: pos follows', (p: typeof playerStore) => p.removeAt(0), ['b', 'c', 'd', 'e'], 'c', 1],
    ['remove a queued entry: one fewer queued', (p: typeof playerStore) => p.removeAt(3), ['a', 'b', 'c', 'e'], 'c', 0],
    ['remove after the queued part', (p: typeof playerStore) => p.removeAt(4), ['a', 'b', 'c', 'd'], 'c', 1],
    ['remove out of range: nothing', (p: typeof playerStore) => p.removeAt(9), ['a', 'b', 'c', 'd', 'e'], 'c', 1],
    ['move up one place', (p: typeof playerStore) => p.moveTo(4, 3), ['a', 'b', 'c', 'e', 'd'], 'c', 1],
    ['move down one place', (p: typeof playerStore) => p.moveTo(0, 2), ['b', 'a', 'c', 'd', 'e'], 'c', 1],
    ['move past the current entry: pos follows', (p: typeof playerStore) => p.moveTo(4, 0), ['e', 'a', 'b', 'c', 'd'], 'c', 1],
    ['move to the end', (p: typeof playerStore) => p.moveTo(1, 5), ['a', 'c', 'd', 'e', 'b'], 'c', 1],
    ['move the current entry: nothing', (p: typeof playerStore) => p.moveTo(2, 0), ['a', 'b', 'c', 'd', 'e'], 'c', 1],
  ] as const)('%s', (_what, op, order, cur, queued) => {
    playerStore.load(tracks('a', 'b', 'c', 'e'), 2);
    playerStore.playNext(track('d'));
    op(playerStore);
    expect(ids()).toEqual(order);
    expect([current(), playerStore.queued]).toEqual([cur, queued]);
  });

  it('shuffles or sorts only what follows the current and queued entries', () => {
    playerStore.load(tracks('a', 'b', 'c', 'd', 'e', 'f'), 1);
    playerStore.playNext(track('Q'));
    playerStore.toggleShuffle();
    expect(settingsStore.s.shuffle).toBe(true);
    expect(ids().slice(0, 3)).toEqual(['a', 'b', 'Q']);
    expect(ids().slice(3).sort()).toEqual(['c', 'd', 'e', 'f']);
    playerStore.toggleShuffle();
    expect(ids()).toEqual(['a', 'b', 'Q', 'c', 'd', 'e', 'f']);
    playerStore.reshuffle();
    expect(settingsStore.s.shuffle).toBe(true);
    expect(ids().slice(0, 3)).toEqual(['a', 'b', 'Q']);
  });

  it('cycles repeat off, all, one', () => {
    const seen = [];
    for (let i = 0; i < 3; i++) {
      playerStore.cycleRepeat();
      seen.push(settingsStore.s.repeat);
    }
    expect(seen).toEqual(['all', 'one', 'off']);
  });

  it('keeps its invariants through a seeded random run of operations', () => {
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const spy = vi.spyOn(Math, 'random').mockImplementation(random);
    try {
      playerStore.load(tracks('a', 'b', 'c', 'd', 'e', 'f'), 2);
      let n = 0;
      const pick = (k: number) => Math.floor(random() * Math.max(1, k));
      for (let step = 0; step < 2000; step++) {
        const len = playerStore.order.length;
        const before = playerStore.current?.key;
        const op = pick(12);
        let keepsCurrent = true;
        switch (op) {
          case 0: playerStore.append(tracks(`n${n++}`, `n${n++}`)); break;
          case 1: playerStore.playNext(track(`q${n++}`)); break;
          case 2: playerStore.removeAt(pick(len + 1) - (pick(2) ? 0 : 1)); break;
          case 3: playerStore.moveTo(pick(len), pick(len + 1)); break;
          case 4: playerStore.toggleShuffle(); break;
          case 5: playerStore.next(pick(2) === 1); keepsCurrent = false; break;
          case 6: playerStore.time = pick(6); playerStore.prev(); keepsCurrent = false; break;
          case 7: playerStore.jump(pick(len + 2) - 1, pick(2) === 1); keepsCurrent = false; break;
          case 8: settingsStore.s.repeat = (['off', 'all', 'one'] as const)[pick(3)]; break;
          case 9: playerStore.toggleExclude(pick(2) ? 'x' : 'search'); break;
          case 10: playerStore.reshuffle(); break;
          default: if (len > 40) { playerStore.load(tracks('a', 'b', 'c'), pick(3)); keepsCurrent = false; } break;
        }
        const { order, pos, queued, tracks: all } = playerStore;
        const where = `step ${step}, op ${op}`;
        expect(new Set(order).size, where).toBe(order.length);
        expect(order.every((i) => Number.isInteger(i) && i >= 0 && i < all.length), where).toBe(true);
        expect(pos >= 0 && pos < order.length, where).toBe(true);
        expect(queued >= 0 && pos + queued < order.length, where).toBe(true);
        if (keepsCurrent) expect(playerStore.current?.key, where).toBe(before);
      }
    } finally {
      spy.mockRestore();
    }
  });
});

describe('playerStore library selections', () => {
  function clip(id: string, videoId: string): LibraryRow {
    return { node: { kind: 'clip', id, videoId, name: `clip ${videoId}`, url: '', author: '', thumb: '', addedAt: 0 } as LibraryRow['node'], path: ['F'] };
  }
  function list(id: string, listId: string): LibraryRow {
    return { node: { kind: 'playlist', id, listId, name: `list ${listId}`, url: '', author: '', thumb: '', addedAt: 0 } as LibraryRow['node'], path: [] };
  }

  it('plays clips at once, then each playlist batch, each video once', async () => {
    const later = deferred<VideoPage>();
    api.ytPlaylistItems.mockImplementation(async (listId: string, token: string) => {
      if (listId === 'PL1') return token ? pageOf(['p3']) : pageOf(['p1', 'c1', 'p2'], 'T2');
      if (listId === 'PL2') return later.promise;
      throw new Error('gone');
    });
    const running = playerStore.playItems([clip('n1', 'c1'), clip('n2', 'c1'), list('n3', 'PL1'), list('n4', 'PL2'), list('n5', 'BAD')], 'Folder');
    expect(ids()).toEqual(['c1']);
    expect(playerStore.current?.src).toEqual({ kind: 'clip', name: 'clip c1', libId: 'n1', path: ['F'] });
    expect(playerStore.progress).toEqual({ done: 0, total: 3, tracks: 1 });
    later.resolve(pageOf(['p2', 'q1']));
    await running;
    expect(ids()).toEqual(['c1', 'p1', 'p2', 'p3', 'q1']);
    expect(playerStore.title).toBe('Folder');
    expect(playerStore.progress).toBeNull();
    expect(playerStore.tracks[1].src).toEqual({ kind: 'playlist', name: 'list PL1', listId: 'PL1', libId: 'n3', path: [] });
  });

  it('fails when nothing could be played, and drops a batch that a newer load overtook', async () => {
    api.ytPlaylistItems.mockRejectedValue(new Error('gone'));
    await expect(playerStore.playItems([list('n1', 'PL1')], 'T')).rejects.toThrow('재생할 영상을 찾지 못했습니다');
    const page = deferred<VideoPage>();
    api.ytPlaylistItems.mockReset();
    api.ytPlaylistItems.mockReturnValue(page.promise);
    const running = playerStore.playItems([list('n1', 'PL1')], 'T');
    playerStore.load(tracks('z'));
    page.resolve(pageOf(['late']));
    await running;
    expect(ids()).toEqual(['z']);
  });

  it('holds the clips back to mix them into the first batch when shuffling', async () => {
    api.ytPlaylistItems.mockResolvedValue(pageOf(['p1', 'p2']));
    const running = playerStore.playItems([clip('n1', 'c1'), list('n2', 'PL1')], 'T', true);
    expect(ids()).toEqual([]);
    await running;
    expect(ids().sort()).toEqual(['c1', 'p1', 'p2']);
    expect(settingsStore.s.shuffle).toBe(true);
  });
});
