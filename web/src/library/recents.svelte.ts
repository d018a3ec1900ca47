// The library's recents follow what the player plays: a track that came from a library entry
// puts that entry at the front.
import { untrack } from 'svelte';
import { playerStore } from '../player/playerStore.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { libraryStore } from './libraryStore.svelte';

let following = false;

/** Starts following the player's current track, once for the page's life. */
export function followPlayedRecents(): void {
  if (following) return;
  following = true;
  $effect.root(() => {
    $effect(() => {
      const libId = playerStore.current?.src.libId;
      if (!libId) return;
      untrack(() => {
        const node = libraryStore.find(libId);
        if (!node || node.kind === 'folder') return;
        libraryStore.touchRecent(
          { kind: node.kind, key: node.kind === 'playlist' ? node.listId : node.videoId, name: node.name, thumb: node.thumb ?? '' },
          settingsStore.s.recentMax,
        );
      });
    });
  });
}
