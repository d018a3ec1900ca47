// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VideoMeta } from '../shell/commandApi';
import type { QueueTrack } from './playerStore.svelte';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytVideoMeta: vi.fn(),
    albumArt: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
// Counts derivations of the song; everything else stays real.
vi.mock('./songIdentity', async (original) => {
  const real = await original<typeof import('./songIdentity')>();
  return { ...real, identifySong: vi.fn(real.identifySong) };
});

const { deferred } = await import('../test/commandApiFake');
const { identifySong } = await import('./songIdentity');
const { playerStore } = await import('./playerStore.svelte');
const { nowPlayingMeta } = await import('./nowPlayingMeta.svelte');
const { windowTitle } = await import('../shell/layout.svelte');

function track(videoId: string, title = `video ${videoId}`, channel = 'Some Channel'): QueueTrack {
  return { key: `k-${videoId}`, videoId, title, channel, thumb: '', src: { kind: 'search', name: '' } };
}
function meta(title: string, description = '', channel = 'Uploader'): VideoMeta {
  return { title, channel, description, published: '', views: '', likes: '', thumb: '', length: 0 };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const thumb = (id: string) => `https://i.ytimg.com/vi/${id}/hqdefault.jpg`;
const album = 'The Band - Full Album';
const chapters = '0:00 First Song\n3:00 Second Song (Live)\n6:30 Third Song';

let revoked: string[];
beforeEach(() => {
  revoked = [];
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  api.ytVideoMeta.mockReset();
  api.albumArt.mockReset().mockResolvedValue('');
  vi.mocked(identifySong).mockClear();
  nowPlayingMeta.metas = {};
  nowPlayingMeta.init();
});
afterEach(() => playerStore.load([]));

async function play(t: QueueTrack, answer?: VideoMeta) {
  if (answer) api.ytVideoMeta.mockResolvedValueOnce(answer);
  else api.ytVideoMeta.mockRejectedValueOnce('YouTube HTTP 500');
  playerStore.load([t]);
  await settle();
}
/** Plays a video whose metadata is already known, so the song comes from it from the start. */
async function playKnown(t: QueueTrack, known: VideoMeta) {
  nowPlayingMeta.metas = { ...nowPlayingMeta.metas, [t.videoId]: known };
  playerStore.load([t]);
  await settle();
}

describe('nowPlayingMeta', () => {
  it('follows the chapters of a full-album video, a quarter second early, with art per song', async () => {
    api.albumArt.mockImplementation(async (_a: string, title: string) => `blob:${title}`);
    await playKnown(track('alb', album, 'The Band'), meta(album, chapters, 'The Band'));
    expect(nowPlayingMeta.chapters.map((c) => c.start)).toEqual([0, 180, 390]);
    expect(nowPlayingMeta.song).toEqual({ artist: 'The Band', title: 'First Song' });
    expect(nowPlayingMeta.trackId).toBe('alb#0');
    expect(document.title).toBe(windowTitle('The Band — First Song'));

    playerStore.time = 179.7;
    await settle();
    expect(nowPlayingMeta.song.title).toBe('First Song');
    playerStore.time = 179.75;
    await settle();
    expect(nowPlayingMeta.song).toEqual({ artist: 'The Band', title: 'Second Song (Live)' });
    expect(nowPlayingMeta.query).toEqual({ artist: 'The Band', title: 'Second Song' });
    expect(nowPlayingMeta.songKey).toBe('the band|second song');
    expect(nowPlayingMeta.trackId).toBe('alb#1');
    expect(nowPlayingMeta.art).toBe('blob:Second Song');
    expect(document.title).toBe(windowTitle('The Band — Second Song (Live)'));

    playerStore.time = 400;
    await settle();
    expect(api.albumArt.mock.calls.map((c) => c[1])).toEqual(['First Song', 'Second Song', 'Third Song']);
    expect(api.albumArt.mock.calls[0]).toEqual(['The Band', 'First Song', 1000, ['itunes', 'deezer', 'caa', 'discogs']]);
    expect(revoked).toEqual(['blob:First Song', 'blob:Second Song']);
  });

  it('runs the song derivation once per chapter, not per time tick', async () => {
    api.albumArt.mockResolvedValue('');
    await playKnown(track('alb', album), meta(album, chapters));
    playerStore.time = 10;
    await settle();
    vi.mocked(identifySong).mockClear();
    const chapter = nowPlayingMeta.chapter;
    for (let i = 0; i < 1000; i++) {
      playerStore.time = 10 + i * 0.1;
      void nowPlayingMeta.songKey;
      void nowPlayingMeta.trackId;
      void nowPlayingMeta.display;
    }
    await settle();
    expect(nowPlayingMeta.chapter).toBe(chapter);
    expect(identifySong).not.toHaveBeenCalled();
    expect(api.albumArt).toHaveBeenCalledTimes(1);
  });

  it('keeps the song key empty when the title is, and shows the video title', async () => {
    await playKnown(track('e1', 'Queued title'), meta('  ', ''));
    expect(nowPlayingMeta.song.title).toBe('');
    expect(nowPlayingMeta.songKey).toBe('');
    expect(nowPlayingMeta.display).toBe('Queued title');
    expect(nowPlayingMeta.trackId).toBe('e1#');
    expect(api.albumArt).not.toHaveBeenCalled();

    await play(track('e2', 'Song (feat. Someone)', 'Artist - Topic'));
    expect(nowPlayingMeta.display).toBe('Artist — Song (feat. Someone)');
    expect(nowPlayingMeta.songKey).toBe('artist|song');
    expect(api.albumArt).toHaveBeenCalledWith('Artist', 'Song', 1000, expect.any(Array));
  });

  it('shows each track its own thumbnail while their song keys are empty', async () => {
    await playKnown(track('n1', 'One'), meta(' ', ''));
    expect(nowPlayingMeta.art).toBe(thumb('n1'));
    await playKnown(track('n2', 'Two'), meta(' ', ''));
    expect(nowPlayingMeta.art).toBe(thumb('n2'));
    expect(api.albumArt).not.toHaveBeenCalled();
  });

  it('releases the art of a song that is no longer current when it arrives late', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    api.albumArt.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await play(track('q1', 'A - One'));
    await play(track('q2', 'B - Two'));
    expect(nowPlayingMeta.art).toBe(thumb('q2'));
    first.resolve('blob:one');
    await settle();
    expect(nowPlayingMeta.art).toBe(thumb('q2'));
    expect(revoked).toEqual(['blob:one']);
    second.resolve('blob:two');
    await settle();
    expect(nowPlayingMeta.art).toBe('blob:two');
    expect(nowPlayingMeta.artFor).toBe('b|two');

    // A failed lookup leaves the thumbnail, and the old picture is released.
    api.albumArt.mockRejectedValueOnce('boom');
    await play(track('q3', 'C - Three'));
    expect(nowPlayingMeta.art).toBe(thumb('q3'));
    expect(revoked).toEqual(['blob:one', 'blob:two']);
  });

  it('derives the song from the queue entry when the metadata fails', async () => {
    api.albumArt.mockResolvedValue('');
    await play(track('f1', 'Title - Artist', 'Artist'));
    expect(nowPlayingMeta.meta).toBeNull();
    expect(nowPlayingMeta.chapters).toEqual([]);
    expect(nowPlayingMeta.song).toEqual({ artist: 'Artist', title: 'Title' });
    expect(nowPlayingMeta.trackId).toBe('f1#');
  });

  it('takes the queue title and the library folders as context', async () => {
    api.albumArt.mockResolvedValue('');
    const t = track('c1', 'My Band Song Title', 'Uploader');
    t.src = { kind: 'playlist', name: 'Mixed', path: ['Rock', 'My Band'] };
    await play(t, meta('My Band Song Title'));
    expect(nowPlayingMeta.song).toEqual({ artist: 'My Band', title: 'Song Title' });
  });

  it('keeps the art of the same song played from another video', async () => {
    api.albumArt.mockResolvedValueOnce('blob:song');
    await play(track('s1', 'Artist - Song (Official Video)'));
    await settle();
    await play(track('s2', 'Artist - Song [Lyrics]'));
    expect(nowPlayingMeta.songKey).toBe('artist|song');
    expect(nowPlayingMeta.art).toBe('blob:song');
    expect(api.albumArt).toHaveBeenCalledTimes(1);
    expect(document.title).toBe(windowTitle('Artist — Song'));

    playerStore.load([]);
    await settle();
    expect(nowPlayingMeta.display).toBe('');
    expect(nowPlayingMeta.trackId).toBe('');
    expect(document.title).toBe(windowTitle(''));
  });
});
