// Embedded playback stalls in several ways: pauses nobody asked for, a hidden page, a start that
// never begins. These rules push it on, and log what they did.
import { layoutState } from '../shell/layout.svelte';
import type { PlayDiag } from './playDiag';
import { PAUSE_LOG, appendLog, stamp } from './playLogs';
import type { QueueTrack } from './queueState';

export const WATCHDOG_MS = 20_000;
export const GIVE_UP_MS = 60_000;
export const USER_PAUSE_MS = 2500;
export const NUDGE_DELAYS = [0, 300, 1000, 2500];
export const START_NUDGE_DELAYS = [2500, 6000, 12_000];

type Timer = ReturnType<typeof setTimeout>;
type PlayerMessage = { tt: string } & Record<string, unknown>;

interface StartWatch {
  key: string;
  v: string;
  why: string;
  t0: number;
  reloaded: boolean;
}

/** What the rules read of the player and may do to it. */
export interface GuardedPlayer {
  readonly current: QueueTrack | null;
  readonly playing: boolean;
  readonly buffering: boolean;
  readonly time: number;
  readonly duration: number;
  readonly error: number | null;
  /** Whether the app wants the current track to play. */
  shouldPlay: boolean;
  post(message: PlayerMessage): void;
  sendLoad(message: PlayerMessage): void;
  updateMedia(): void;
}

export class StallGuard {
  private hiddenSince = 0;
  private lastStrayPause = 0;
  private nudgeTimers: Timer[] = [];
  private watch: StartWatch | null = null;
  private watchTimer: Timer | null = null;
  private giveUpTimer: Timer | null = null;
  private userPauseTimer: Timer | null = null;

  constructor(
    private readonly player: GuardedPlayer,
    private readonly log: PlayDiag,
    private readonly isOffscreen: () => boolean,
  ) {}

  onVisibility(hidden: boolean): void {
    if (!hidden) {
      this.hiddenSince = 0;
      return;
    }
    const now = Date.now();
    this.hiddenSince = now;
    if (this.player.shouldPlay && !this.player.playing && this.lastStrayPause && now - this.lastStrayPause < 2000) this.nudge(NUDGE_DELAYS);
  }

  /** The track started playing: the start watch ends, and so does any pending push. */
  started(cur: QueueTrack): void {
    this.cancelNudges();
    this.clear('giveUpTimer');
    const w = this.watch;
    if (w && w.key === cur.key) {
      this.log.track('started', { v: w.v, why: w.why, ms: Date.now() - w.t0, reloaded: w.reloaded });
      this.closeWatch();
    }
  }

  /** The app paused or stopped: nothing is pushed any more. */
  stand(): void {
    this.cancelNudges();
    this.closeWatch();
  }

  /** A pause the app did not ask for. */
  strayPause(cur: QueueTrack): void {
    const player = this.player;
    const now = Date.now();
    const off = this.isOffscreen();
    appendLog(PAUSE_LOG, [
      {
        at: stamp(now),
        v: cur.videoId,
        title: cur.title,
        t: Math.round(player.time),
        d: Math.round(player.duration),
        visible: typeof document !== 'undefined' ? document.visibilityState : '',
        focused: typeof document !== 'undefined' && document.hasFocus(),
        parked: layoutState.hideVideo || !layoutState.videoSlot,
        off,
      },
    ]);
    console.warn('unexpected pause');
    this.lastStrayPause = now;
    const key = cur.key;
    if (player.shouldPlay && this.hiddenSince && now - this.hiddenSince < 4000) {
      this.nudge(NUDGE_DELAYS);
    } else if (off) {
      if (!player.shouldPlay) return;
      if (this.watch?.key === key) {
        this.nudge(NUDGE_DELAYS);
        return;
      }
      this.clear('giveUpTimer');
      this.giveUpTimer = setTimeout(() => {
        this.giveUpTimer = null;
        if (player.playing || player.current?.key !== key || !this.isOffscreen()) return;
        this.log.track('off-pause-giveup', { v: cur.videoId, t: Math.round(player.time) });
        player.shouldPlay = false;
        player.updateMedia();
      }, GIVE_UP_MS);
    } else {
      // A pause made in the player's own controls is the user's.
      this.clear('userPauseTimer');
      this.userPauseTimer = setTimeout(() => {
        this.userPauseTimer = null;
        if (player.playing || this.isOffscreen() || player.current?.key !== key) return;
        player.shouldPlay = false;
        player.updateMedia();
      }, USER_PAUSE_MS);
    }
  }

  /** Watches a start that may not begin on its own: pushes, then reloads once, then gives up. */
  openWatch(track: QueueTrack, why: string): void {
    this.watch = { key: track.key, v: track.videoId, why, t0: Date.now(), reloaded: false };
    this.nudge(START_NUDGE_DELAYS);
    this.watchTimer = setTimeout(() => this.watchdog(), WATCHDOG_MS);
  }

  closeWatch(): void {
    this.clear('watchTimer');
    this.watch = null;
  }

  private nudge(delays: readonly number[]): void {
    this.cancelNudges();
    const player = this.player;
    const key = player.current?.key;
    if (!key) return;
    for (const after of delays) {
      this.nudgeTimers.push(
        setTimeout(() => {
          if (!player.shouldPlay || player.playing || player.buffering || player.current?.key !== key) return;
          player.post({ tt: 'play' });
          const w = this.watch;
          if (w && w.key === key) this.log.track('nudge', { v: w.v, after, off: this.isOffscreen() });
        }, after),
      );
    }
  }

  private cancelNudges(): void {
    for (const t of this.nudgeTimers) clearTimeout(t);
    this.nudgeTimers = [];
  }

  private watchdog(): void {
    this.watchTimer = null;
    const player = this.player;
    const w = this.watch;
    if (!w || player.current?.key !== w.key || !player.shouldPlay || player.playing) return;
    const facts = { v: w.v, why: w.why, ms: Date.now() - w.t0, off: this.isOffscreen(), buffering: player.buffering, error: player.error };
    if (w.reloaded) {
      this.log.track('stuck', facts);
      this.closeWatch();
      return;
    }
    w.reloaded = true;
    this.log.track('reload', facts);
    player.sendLoad({ tt: 'load', v: w.v, start: Math.max(0, Math.floor(player.time)), autoplay: true });
    this.nudge(START_NUDGE_DELAYS);
    this.watchTimer = setTimeout(() => this.watchdog(), WATCHDOG_MS);
  }

  private clear(name: 'watchTimer' | 'giveUpTimer' | 'userPauseTimer'): void {
    const t = this[name];
    if (t) clearTimeout(t);
    this[name] = null;
  }
}
