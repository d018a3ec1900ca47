import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VideoItem, VideoMeta, VideoPage } from '../shell/commandApi';
import type { QueueTrack } from './playerStore.svelte';

const api = await vi.hoisted(async () =>
  (await import('../shell/commandApiFake')).fakeCommandApi({
    ytPlaylistItems: vi.fn(),
    ytVideoMeta: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../shell/commandApiFake').then((m) => m.commandApiModule(api)));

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
