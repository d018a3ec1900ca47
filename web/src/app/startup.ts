// The start-up sequence. The order is relied upon: settings load before any store reads them,
// key checks run before the library and the player, and the player restores its queue only
// after the now-playing, lyrics, AI and translation reactions are in place, so all of them pick
// up the restored track. The sync pass and the link intake start once the frame is shown.
import { appInfo, detectPlatform, layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { treadmill } from '../player/treadmill.svelte';
import { libraryStore } from '../library/libraryStore.svelte';
import { libraryNavigator } from '../library/navigator.svelte';
import { linkIntake } from '../library/search/linkIntake.svelte';
import { keyStatus } from '../services/keyStatus.svelte';
import { customFirst, pruneKeyless, quickKeysOnce } from '../ai/startupMigrations';
import { aiChatStore } from '../ai/aiChatStore.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { lyricsStore } from '../lyrics/lyricsStore.svelte';
import { initLyricsTranslation } from '../lyrics/lyricsTranslation.svelte';
import { playerStore } from '../player/playerStore.svelte';
import { syncClient } from '../sync/syncClient.svelte';

/** Runs every start-up step in order; `onReady` shows the frame in place of the splash. */
export async function startUp(onReady: () => void): Promise<void> {
  await detectPlatform();
  await settingsStore.load();
  layoutState.videoHidden = settingsStore.s.npVisual !== 'video';
  await treadmill.resume();
  if (settingsStore.s.folderSort === 'name') await libraryStore.sortFoldersByName();
  await keyStatus.refresh();
  await pruneKeyless(appInfo.mobile);
  await customFirst(appInfo.mobile);
  await keyStatus.refresh();
  await quickKeysOnce();
  await libraryStore.load();
  await libraryNavigator.resume(settingsStore.s.libAt);
  await nowPlayingMeta.init();
  await lyricsStore.init();
  await aiChatStore.init();
  initLyricsTranslation();
  await playerStore.restore();
  onReady();
  void syncClient.run('start');
  linkIntake.start();
}
