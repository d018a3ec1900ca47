// Test-only stand-ins for the now-playing metadata and the player that the lyrics store reads.
import { vi } from 'vitest';

class MetaStub {
  songKey = $state('');
  query = $state({ artist: '', title: '' });
  chapter = $state<{ start: number; title: string } | null>(null);
  song = $state({ artist: '', title: '' });

  /** Makes a song current the way the metadata would: key from the query in lower case. */
  set(artist: string, title: string): void {
    this.query = { artist, title };
    this.song = { artist, title };
    this.songKey = title ? `${artist}|${title}`.toLowerCase() : '';
  }
}

class PlayerStub {
  time = $state(0);
  playing = $state(false);
  current = $state<{ videoId: string } | null>(null);
  seek = vi.fn((t: number) => {
    this.time = t;
  });
  play = vi.fn(() => {
    this.playing = true;
  });
}

export const metaStub = new MetaStub();
export const playerStub = new PlayerStub();
