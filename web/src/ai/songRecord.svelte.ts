// A song's record as the threads file holds it, made again only after something in the song's
// records changed: most saves touch one song of up to 200, and reading through the state
// proxies is what costs.
import { savedSong, type SavedSong } from './chatFiles';
import type { SongThreads } from './chatTypes';

class SongRecord {
  readonly #song: SongThreads;
  readonly saved: SavedSong = $derived.by(() => savedSong(this.#song));
  constructor(song: SongThreads) {
    this.#song = song;
  }
}

/** `savedSong` with a memo per song record (the record must be reactive state). */
export function memoSavedSong(): (song: SongThreads) => SavedSong {
  const records = new WeakMap<SongThreads, SongRecord>();
  return (song) => {
    let memo = records.get(song);
    if (!memo) records.set(song, (memo = new SongRecord(song)));
    return memo.saved;
  };
}
