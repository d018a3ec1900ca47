// The GitHub round of the sync controller: one round (a step of the current folder, run by a
// pass), what it shows, and the delayed round that a write or a join asks for.

import type { SyncApi } from './syncApi';
import type { Settings } from '../shell/settings.svelte';
import { errorText } from '../shell/text';
import { hubRoundText } from './hubText';
import { Later } from './later';
import { libraryDataset } from './records';
import type { SyncStatus } from './syncStatus.svelte';

export const HUB_DUE_MS = 60_000;
export const HUB_ROUND_DELAY_MS = 5_000;
export const HUB_AFTER_JOIN_MS = 500;

export interface HubHost {
  api: Pick<SyncApi, 'tavsyncGh'>;
  status: SyncStatus;
  settings: { s: Settings };
  now: () => number;
  /** The hub is set up and the page syncs. */
  on: () => boolean;
  /** Runs a pass with this reason, not awaited. */
  run: (reason: string) => void;
}

export class HubRounds {
  /** When the last round began; 0 forces one at the next poll. */
  startedAt = 0;
  readonly #later = new Later();

  constructor(private readonly host: HubHost) {}

  /** One round of `root`; throws the round's error text. */
  async round(root: string): Promise<void> {
    const { host } = this;
    this.startedAt = host.now();
    const hub = host.settings.s.hub;
    try {
      const r = await host.api.tavsyncGh(root, libraryDataset, hub.owner.trim(), hub.repo.trim(), hub.branch.trim() || 'main', hub.dir.trim());
      host.status.hubAt = host.now();
      host.status.hubFiles = r.files;
      host.status.hubMsg = hubRoundText(r);
    } catch (e) {
      host.status.hubMsg = `⚠ ${errorText(e)}`;
      throw e;
    }
  }

  /** Whether a poll should run a round instead of comparing signatures. */
  get due(): boolean {
    return this.host.on() && this.host.now() - this.startedAt > HUB_DUE_MS;
  }

  /** A round as a pass after `delay` ms, replacing a pending one. */
  schedule(delay = HUB_ROUND_DELAY_MS): void {
    if (!this.host.on()) return;
    this.#later.set(delay, () => this.host.run('hub'));
  }

  /** Cancels a pending round; answers whether one was pending. */
  clear(): boolean {
    return this.#later.clear();
  }

  /** The user changed the hub or asked for a round: the next one runs whatever the last did. */
  changed(): void {
    this.startedAt = 0;
    this.host.status.hubMsg = '';
  }
}
