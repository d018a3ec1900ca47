// The player store operations the library hands tracks to. They are looked up when called, so
// the library works against whatever player store is in place and says so when one is missing.

import * as player from '../player/playerStore.svelte';
import type { QueueTrack } from '../player/playerStore.svelte';
import type { LibraryRow } from './tree';

interface PlayerOps {
  load(tracks: QueueTrack[], start?: number, options?: { title?: string }): unknown;
  playPlaylist(listId: string, name: string, options?: { libId?: string; shuffle?: boolean; start?: number }): unknown;
  playItems(rows: LibraryRow[], title: string, shuffle?: boolean): unknown;
  playNext(track: QueueTrack): unknown;
  append(tracks: QueueTrack[]): unknown;
}

export const PLAYER_MISSING = '재생기를 아직 쓸 수 없습니다';

/** Calls one player store operation; rejects when the store has none by that name. */
export async function callPlayer<K extends keyof PlayerOps>(name: K, ...args: Parameters<PlayerOps[K]>): Promise<void> {
  const store = (player as unknown as { playerStore?: Record<string, unknown> }).playerStore;
  const f = store?.[name];
  if (typeof f !== 'function') throw new Error(PLAYER_MISSING);
  await (f as (...a: unknown[]) => unknown).apply(store, args);
}
