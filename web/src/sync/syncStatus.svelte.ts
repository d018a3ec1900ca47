// What the interface shows of sync: the pass's state and message, the last read's folder and
// device, and the lines of the GitHub round and the relay. Set by the controller's steps only.

import type { DatasetRead } from '../shell/commandTypes';
import { errorText } from '../shell/text';

export type SyncState = 'off' | 'syncing' | 'ok' | 'idle' | 'error';

export const SAVE_FAILED = '저장 실패: ';

export class SyncStatus {
  state = $state<SyncState>('off');
  message = $state('');
  lastAt = $state(0);
  devices = $state(0);
  dir = $state('');
  dev = $state('');
  bad = $state(0);
  hubAt = $state(0);
  hubMsg = $state('');
  hubFiles = $state(0);
  relayAt = $state(0);
  relayMsg = $state('');
  relayLive = $state(false);
  /** The live stream is open: the relay answered it and it has not ended since. */
  relayConnected = $state(false);
  /** The stream was refused or lost since it was last open. */
  relayDown = $state(false);

  noteRead(read: DatasetRead): void {
    // Devices, not files: this device's relayed log holds the lines of every other one.
    this.devices = read.devices?.length ?? read.files.length;
    this.dir = read.dir;
    this.dev = read.dev;
    this.bad = read.bad;
  }

  failed(e: unknown): void {
    this.state = 'error';
    this.message = errorText(e);
  }

  /** A write or its signature failed: shown; answers the text. */
  saveFailed(e: unknown): string {
    const text = SAVE_FAILED + errorText(e);
    this.state = 'error';
    this.message = text;
    return text;
  }
}
