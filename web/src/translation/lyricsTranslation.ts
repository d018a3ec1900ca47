// Stand-in for the lyrics translation until translation lands: the lyrics tab's job and the call
// that starts it, with the engine's names. The stand-in job never translates anything.
import { TranslationJob, tabServices } from '../library/comments/translationStandIn.svelte';
import { lyricsStore } from '../lyrics/lyricsStore.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';

export const lyricsTranslation = new TranslationJob();

let lastStart: string | null = null;

/** Translates the shown lyrics when their text or the tab's services changed since the last
 *  start, or at once when forced. */
export function runLyricsTranslation(force = false): void {
  const services = tabServices('lyrics');
  const key = JSON.stringify([lyricsStore.text, services]);
  if (!force && key === lastStart) return;
  lastStart = key;
  const { artist, title } = nowPlayingMeta.song;
  lyricsTranslation.run([...lyricsStore.lines], services, `${artist} - ${title} (노래 가사)`);
}

export function startLyricsTranslation(): void {}
