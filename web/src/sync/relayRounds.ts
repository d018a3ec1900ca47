// The relay round of the sync controller: one round (a step of the current folder), what it
// shows, the delayed round a write asks for, and the tries again of a round that failed or of a
// stream that was lost, later each time, so lines written while the relay was away go up once
// it is back.

import { errorText } from '../shell/text';
import { Later, nextRetryMs } from './later';
import { libraryDataset } from './records';
import { relayRoundText } from './relayText';
import { SKIPPED, type StepQueue } from './stepQueue';
import type { SyncApi } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';

export const RELAY_ROUND_DELAY_MS = 1_000;

export interface RelayHost {
  api: Pick<SyncApi, 'relayRound'>;
  status: SyncStatus;
  steps: StepQueue;
  now: () => number;
  /** The relay's address, empty when none is set or the page does not sync. */
  url: () => string;
  root: () => string;
  /** Runs a pass with this reason, not awaited. */
  run: (reason: string) => void;
  /** One round as the controller runs it (the round below, unless a test counts them). */
  round: () => Promise<number>;
  /** The rounds get through where the stream was refused or lost: the stream opens again. */
  reopen: () => void;
}

export class RelayRounds {
  /** The wait before the next try of a failed round; 0 while rounds succeed. */
  #retryMs = 0;
  readonly #later = new Later();

  constructor(private readonly host: RelayHost) {}

  /** One round of `root` (a step); answers the lines it brought down; never fails. */
  async round(root: string): Promise<number> {
    const { host } = this;
    const url = host.url();
    let down: number;
    try {
      const r = await host.api.relayRound(root, libraryDataset, url);
      host.status.relayAt = host.now();
      host.status.relayMsg = relayRoundText(r);
      down = r.down;
    } catch (e) {
      host.status.relayMsg = `⚠ ${errorText(e)}`;
      this.#retryMs = nextRetryMs(this.#retryMs);
      this.schedule(this.#retryMs, true);
      return 0;
    }
    if (this.#retryMs !== 0) {
      this.#retryMs = 0;
      // A relay back under a new store took only what this round offered: one more round
      // offers it the rest of this device's log.
      this.schedule(RELAY_ROUND_DELAY_MS, true);
    }
    const { status } = host;
    if (status.relayLive && status.relayDown && url === host.url()) host.reopen();
    return down;
  }

  /** A round after `delay` ms, replacing a pending one: as a pass, or alone. */
  schedule(delay = RELAY_ROUND_DELAY_MS, alone = false): void {
    if (!this.host.url()) return;
    this.#later.set(delay, () => void (alone ? this.alone() : this.host.run('relay')));
  }

  /**
   * A round alone, for retries, a stream that opened again and a page going away: while the
   * relay is away these come every minute, and most bring nothing, so the dataset is read only
   * when the round appended lines.
   */
  async alone(read = true): Promise<void> {
    const { host } = this;
    if (!host.url()) return;
    const down = await host.steps.once('relay round', host.root(), () => host.round());
    if (read && down !== SKIPPED && down > 0) host.run('relay-live');
  }

  /** The stream was refused or lost: with nothing else pending, a round is tried later. */
  lost(): void {
    if (!this.#later.pending) this.schedule(nextRetryMs(this.#retryMs), true);
  }

  /** Cancels a pending round; answers whether one was pending. */
  clear(): boolean {
    return this.#later.clear();
  }

  /** Another address: the tries of the old one are over. */
  reset(): void {
    this.#later.clear();
    this.#retryMs = 0;
  }
}
