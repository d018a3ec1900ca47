// The player's diagnostic logs: events of a track's start and stalls, and the page's playback
// reports while the window is off screen, gathered and written once a minute.
import { PLAY_DIAG, TRACK_LOG, appendLog, netInfo, stamp } from './playLogs';

const DIAG_FLUSH_MS = 60_000;

export interface DiagIn {
  k?: unknown;
  ms?: unknown;
  t?: unknown;
  buf?: unknown;
  q?: unknown;
}

export class PlayDiag {
  private buffer: object[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** One event of the track log. */
  track(kind: string, fields: object): void {
    void appendLog(TRACK_LOG, [{ at: stamp(), kind, ...fields }]);
  }

  /** A playback report; kept only while off screen, and what was kept goes out once back. */
  report(record: DiagIn, videoId: string | undefined, offscreen: boolean): void {
    if (!offscreen) {
      if (this.buffer.length) this.flush();
      return;
    }
    this.buffer.push({ at: stamp(), v: videoId, ...record, net: netInfo() });
    if (!this.timer) this.timer = setTimeout(() => this.flush(), DIAG_FLUSH_MS);
  }

  private flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const records = this.buffer;
    this.buffer = [];
    void appendLog(PLAY_DIAG, records);
  }
}
