// The calls these screens make on the player. While the player store is still a stand-in
// without a queue, requests are kept in `waitingRequests` instead of being lost; once the real
// store with the same operations is in place they go straight to it.
import * as player from '../../player/playerStore.svelte';
import type { VideoItem } from '../../shell/commandApi';
import { newId, thumbnailUrl } from '../../shell/text';

export interface TrackSource {
  kind: 'playlist' | 'clip' | 'related' | 'search';
  name: string;
  listId?: string;
  libId?: string;
  path?: string[];
}

export interface QueueTrack {
  key: string;
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
  src: TrackSource;
}

export interface LoadOptions {
  title?: string;
  shuffle?: boolean;
  autoplay?: boolean;
}

export interface PlaylistOptions {
  start?: number;
  shuffle?: boolean;
  libId?: string;
}

interface PlayerOps {
  load(tracks: QueueTrack[], start?: number, options?: LoadOptions): void;
  playNext(track: QueueTrack): void;
  playPlaylist(listId: string, name: string, options?: PlaylistOptions): Promise<void>;
  seek(t: number): void;
  current: { videoId: string } | null;
}

export type WaitingRequest =
  | { op: 'load'; tracks: QueueTrack[]; start: number; options: LoadOptions }
  | { op: 'playNext'; track: QueueTrack }
  | { op: 'playPlaylist'; listId: string; name: string; options: PlaylistOptions }
  | { op: 'seek'; t: number };

export const waitingRequests: WaitingRequest[] = [];

function ops(): Partial<PlayerOps> {
  return player.playerStore as unknown as Partial<PlayerOps>;
}

export function trackFromVideo(video: VideoItem, src: TrackSource): QueueTrack {
  const own = (player as Record<string, unknown>).trackFromVideo;
  if (typeof own === 'function') return own(video, src) as QueueTrack;
  return {
    key: newId(),
    videoId: video.videoId,
    title: video.title,
    channel: video.channel,
    thumb: video.thumb || thumbnailUrl(video.videoId),
    src,
  };
}

export function loadTracks(tracks: QueueTrack[], start = 0, options: LoadOptions = {}): void {
  const p = ops();
  if (typeof p.load === 'function') p.load(tracks, start, options);
  else waitingRequests.push({ op: 'load', tracks, start, options });
}

export function playNext(track: QueueTrack): void {
  const p = ops();
  if (typeof p.playNext === 'function') p.playNext(track);
  else waitingRequests.push({ op: 'playNext', track });
}

export async function playPlaylist(listId: string, name: string, options: PlaylistOptions = {}): Promise<void> {
  const p = ops();
  if (typeof p.playPlaylist === 'function') await p.playPlaylist(listId, name, options);
  else waitingRequests.push({ op: 'playPlaylist', listId, name, options });
}

export function seek(t: number): void {
  const p = ops();
  if (typeof p.seek === 'function') p.seek(t);
  else waitingRequests.push({ op: 'seek', t });
}

/** The video of the player's current track, or "" when nothing is loaded. */
export function currentVideoId(): string {
  return ops().current?.videoId ?? '';
}

/** The library node of the player's current track, or "" when it did not come from the library. */
export function currentLibId(): string {
  const current = ops().current as { src?: { libId?: string } } | null | undefined;
  return current?.src?.libId ?? '';
}

/** The player's playlist loading progress and its cancel action, when the player reports one. */
export function loadingProgress(): { done: number; total: number } | null {
  const p = player.playerStore as unknown as { progress?: { done: number; total: number } | null };
  return p.progress ?? null;
}

export function cancelLoading(): void {
  const p = player.playerStore as unknown as { cancelLoading?: () => void };
  p.cancelLoading?.();
}
