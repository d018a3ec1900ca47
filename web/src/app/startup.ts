// The start-up sequence as a list of steps, each naming the steps it must follow; a test holds
// the list to those needs.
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

/** One start-up step: what it does, and the steps it must come after. */
export interface StartStep {
  name: string;
  after: readonly string[];
  run: () => unknown;
}

// Before the frame shows, awaited one by one in this order.
export const BEFORE_FRAME: readonly StartStep[] = [
  { name: 'platform', after: [], run: detectPlatform },
  { name: 'settings', after: ['platform'], run: () => settingsStore.load() },
  {
    name: 'video place',
    after: ['settings'],
    run: () => {
      layoutState.videoHidden = settingsStore.s.npVisual !== 'video';
    },
  },
  { name: 'treadmill', after: ['settings'], run: () => treadmill.resume() },
  {
    name: 'folder order',
    after: ['settings'],
    run: async () => {
      if (settingsStore.s.folderSort === 'name') await libraryStore.sortFoldersByName();
    },
  },
  { name: 'key check', after: ['settings'], run: () => keyStatus.refresh() },
  { name: 'prune keyless', after: ['key check'], run: () => pruneKeyless(appInfo.mobile) },
  { name: 'custom first', after: ['prune keyless'], run: () => customFirst(appInfo.mobile) },
  { name: 'key recheck', after: ['custom first'], run: () => keyStatus.refresh() },
  { name: 'quick keys', after: ['key recheck'], run: () => quickKeysOnce() },
  {
    name: 'library',
    after: ['settings', 'key recheck'],
    run: async () => {
      await libraryStore.load();
      syncClient.libraryLoaded();
    },
  },
  { name: 'library place', after: ['library'], run: () => libraryNavigator.resume(settingsStore.s.libAt) },
  { name: 'now playing', after: ['settings'], run: () => nowPlayingMeta.init() },
  { name: 'lyrics', after: ['now playing'], run: () => lyricsStore.init() },
  { name: 'ai', after: ['now playing', 'key recheck'], run: () => aiChatStore.init() },
  { name: 'lyrics translation', after: ['lyrics'], run: initLyricsTranslation },
  // Every reaction to the current track is in place, so all of them pick up the restored one.
  {
    name: 'player',
    after: ['key recheck', 'library', 'now playing', 'lyrics', 'ai', 'lyrics translation'],
    run: () => playerStore.restore(),
  },
];

// Once the frame shows, started without waiting.
export const AFTER_FRAME: readonly StartStep[] = [
  { name: 'sync', after: ['library'], run: () => void syncClient.run('start') },
  { name: 'link intake', after: ['library place', 'player'], run: () => linkIntake.start() },
];

/** The steps of `steps` that come before one they must follow, or name one that does not exist. */
export function misplacedSteps(steps: readonly StartStep[]): string[] {
  const seen = new Set<string>();
  const names = new Set(steps.map((s) => s.name));
  const out: string[] = [];
  for (const step of steps) {
    for (const need of step.after) {
      if (!names.has(need)) out.push(`${step.name}: no step "${need}"`);
      else if (!seen.has(need)) out.push(`${step.name} runs before ${need}`);
    }
    seen.add(step.name);
  }
  return out;
}

/**
 * Starts the steps in list order, each once the steps it names have finished, without waiting for
 * the others: steps that need nothing from each other (the key checks over D-Bus and the
 * treadmill, the quick keys and the library) overlap. Settles when all have finished; rejects
 * with the first failure of a step that a later one, or the end, waits for.
 */
export async function runSteps(steps: readonly StartStep[]): Promise<void> {
  const finished = new Map<string, Promise<unknown>>();
  for (const step of steps) {
    await Promise.all(step.after.map((name) => finished.get(name)));
    const running = Promise.resolve(step.run());
    running.catch(() => {}); // reported where it is awaited
    finished.set(step.name, running);
  }
  await Promise.all(finished.values());
}

/**
 * Settles once the frame drawn now is on screen: after the next animation frame has been painted,
 * or after a second when no frame comes (a page started hidden paints none).
 */
export function framePainted(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 1000);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });
}

/**
 * Runs every start-up step; `onReady` shows the frame in place of the splash. The steps after
 * the frame start once it is painted: a sync pass reads the whole library at once, which would
 * otherwise hold the first paint of a large library's frame.
 */
export async function startUp(onReady: () => void, painted: () => Promise<void> = framePainted): Promise<void> {
  await runSteps(BEFORE_FRAME);
  onReady();
  await painted();
  for (const step of AFTER_FRAME) step.run();
}
