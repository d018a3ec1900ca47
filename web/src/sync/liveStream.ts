// The relay's live stream of the sync controller: opened and closed as steps of the folder it
// streams into, and what the stream says of itself. The listeners are registered once.

import { errorText } from '../shell/text';
import { libraryDataset } from './records';
import type { SyncApi } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';

export interface StreamHost {
  api: Pick<SyncApi, 'relayStreamStart' | 'relayStreamStop'>;
  status: SyncStatus;
  /** The relay's address, empty when none is set or the page does not sync. */
  url: () => string;
  /** Registers a handler of a native event. */
  listen: (event: string, handler: (payload: unknown) => void) => unknown;
  /** Lines arrived on the stream: a pass reads them. */
  arrived: () => void;
  /** The stream is open again after a loss: what was written meanwhile goes up. */
  back: () => void;
  /** The stream was refused or lost. */
  lost: () => void;
}

export class LiveStream {
  #listening = false;

  constructor(private readonly host: StreamHost) {}

  /** Registers the stream's listeners, once. */
  async listen(): Promise<void> {
    if (this.#listening) return;
    this.#listening = true;
    // The payload (lines appended) is not needed: the pass reads the whole dataset.
    await this.host.listen('relay-changed', () => this.host.arrived());
    await this.host.listen('relay-stream', (status) => this.#said(status));
  }

  /** Opens the stream on `root` when `wanted`, else closes an open one (a step of `root`). */
  async set(root: string, wanted: boolean): Promise<void> {
    const { status } = this.host;
    status.relayConnected = false;
    status.relayDown = false;
    if (wanted) {
      // The stream may tell its state before the start has answered.
      status.relayLive = true;
      await this.open(root);
    } else if (status.relayLive) await this.close();
    // Set also after a failed start: the rounds fail the same way and show it.
    status.relayLive = wanted;
  }

  async open(root: string): Promise<void> {
    try {
      await this.host.api.relayStreamStart(root, libraryDataset, this.host.url());
    } catch (e) {
      this.host.status.relayMsg = `⚠ ${errorText(e)}`;
    }
  }

  async close(): Promise<void> {
    try {
      await this.host.api.relayStreamStop();
    } catch {
      // A stream that did not stop ends with the next start or the program.
    }
  }

  /**
   * What the stream says of itself: the status of the relay's answer, or 0 when it could not
   * reach the relay or the open stream ended. Opening again after a loss runs a relay round, so
   * what was written meanwhile goes up at once; a loss with nothing else pending tries a round
   * later, so a relay that comes back empty is given this device's log without an edit.
   */
  #said(said: unknown): void {
    const { status } = this.host;
    if (!status.relayLive) return;
    if (typeof said === 'number' && said >= 200 && said <= 299) {
      const back = status.relayDown;
      status.relayDown = false;
      status.relayConnected = true;
      if (back) this.host.back();
      return;
    }
    status.relayConnected = false;
    status.relayDown = true;
    this.host.lost();
  }
}
