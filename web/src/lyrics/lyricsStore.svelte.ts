// Stand-in for the lyrics store until synced lyrics land.

class LyricsStore {
  /** Starts following the current song. */
  init(): void {}
}

export const lyricsStore = new LyricsStore();
