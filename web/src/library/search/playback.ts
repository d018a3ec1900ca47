// The calls these screens make on the player store.
import { playerStore, trackFromVideo, type LoadOptions, type PlaylistOptions, type QueueTrack, type TrackSource } from '../../player/playerStore.svelte';

export { trackFromVideo };
export type { LoadOptions, PlaylistOptions, QueueTrack, TrackSource };

export function loadTracks(tracks: QueueTrack[], start = 0, options: LoadOptions = {}): void {
  playerStore.load(tracks, start, options);
}

export function playNext(track: QueueTrack): void {
  playerStore.playNext(track);
}

export async function playPlaylist(listId: string, name: string, options: PlaylistOptions = {}): Promise<void> {
  await playerStore.playPlaylist(listId, name, options);
}

export function seek(t: number): void {
  playerStore.seek(t);
}

/** The video of the player's current track, or "" when nothing is loaded. */
export function currentVideoId(): string {
  return playerStore.current?.videoId ?? '';
}

/** The library node of the player's current track, or "" when it did not come from the library. */
export function currentLibId(): string {
  return playerStore.current?.src.libId ?? '';
}

/** The player's playlist loading progress and its cancel action, when the player reports one. */
export function loadingProgress(): { done: number; total: number } | null {
  return playerStore.progress;
}

export function cancelLoading(): void {
  playerStore.cancelLoading();
}
