// A song's text in the threads file, made again only after something in its records changed:
// most saves touch one song of up to 200.
import { songJson } from './chatFiles';
import type { SongThreads } from './chatTypes';

class SongText {
  readonly #song: SongThreads;
  readonly text: string = $derived.by(() => songJson(this.#song));
  constructor(song: SongThreads) {
    this.#song = song;
  }
}

/** `songJson` with a memo per song record (the record must be reactive state). */
export function memoSongJson(): (song: SongThreads) => string {
  const texts = new WeakMap<SongThreads, SongText>();
  return (song) => {
    let memo = texts.get(song);
    if (!memo) texts.set(song, (memo = new SongText(song)));
    return memo.text;
  };
}
