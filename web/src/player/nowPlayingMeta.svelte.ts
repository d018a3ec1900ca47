// Stand-in for the now-playing metadata until it lands.

class NowPlayingMeta {
  songKey = $state('');

  /** Starts following the current track. */
  init(): void {}
}

export const nowPlayingMeta = new NowPlayingMeta();
