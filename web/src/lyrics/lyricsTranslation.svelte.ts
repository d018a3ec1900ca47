// The lyrics tab's translation: one job for the whole life of the page, started whenever the
// shown lyrics or the tab's list change, unless the mode is "orig" or the lyrics are Korean.
import { untrack } from 'svelte';
import { settingsStore } from '../shell/settings.svelte';
import { needsTranslation } from '../shell/text';
import { lyricsStore } from './lyricsStore.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { nextViewMode, tabServices } from '../services/tabs';
import { TranslationJob } from '../translation/translationJob.svelte';

export const lyricsTranslation = new TranslationJob('lyrics');

// Survives song changes: the same text with the same list in the same order is not run again.
let lastKey = '';

export function shouldTranslateLyrics(): boolean {
  const text = lyricsStore.text;
  return settingsStore.s.lyricsTransView !== 'orig' && needsTranslation(text);
}

export function runLyricsTranslation(force = false): void {
  const services = tabServices('lyrics');
  const key = `${lyricsStore.text}|${services.join(',')}`;
  if (!force && key === lastKey) return;
  lastKey = key;
  const { artist, title } = nowPlayingMeta.song;
  lyricsTranslation.run([...lyricsStore.lines], services, `${artist} - ${title} (노래 가사)`);
}

let stop: (() => void) | null = null;

/** Follows the lyrics, the lyrics list and the mode from now on; later calls do nothing. */
export function initLyricsTranslation(): void {
  stop ??= $effect.root(() => {
    $effect(() => {
      void lyricsStore.text;
      void [...tabServices('lyrics')];
      if (shouldTranslateLyrics()) untrack(() => runLyricsTranslation());
    });
  });
}

export const startLyricsTranslation = initLyricsTranslation;

/** Stops following and forgets the last run key (tests). */
export function resetLyricsTranslation(): void {
  stop?.();
  stop = null;
  lastKey = '';
  lyricsTranslation.clear();
}

/** The view toggle: "both" → "trans" → "orig" → "both", for the lyrics or for the other tabs. */
export function cycleViewMode(group: string): void {
  const s = settingsStore.s;
  if (group !== 'lyrics') {
    s.transView = nextViewMode(s.transView);
    return;
  }
  s.lyricsTransView = nextViewMode(s.lyricsTransView);
  if (shouldTranslateLyrics()) runLyricsTranslation();
}
