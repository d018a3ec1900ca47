// Stand-in for the player store until the player lands: no queue, no playback.

export interface QueueTrackLike {
  videoId: string;
  title: string;
}

class PlayerStore {
  current = $state<QueueTrackLike | null>(null);
  wantPlay = $state(false);

  async restore(): Promise<void> {}
  togglePlay(): void {}
  prev(): void {}
  next(): void {}
  seekBy(_seconds: number): void {}
  volumeBy(_delta: number): void {}
}

export const playerStore = new PlayerStore();
