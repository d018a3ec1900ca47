// The write of local edits to this device's log in the sync folder: as field differences
// against what the log is known to hold, the kept base told what landed, and a failed write
// tried again by itself, later each time, so a quiet page writes its edits once it can.

import type { FolderState } from './folderState';
import type { KeptBase } from './keptBase';
import { nextRetryMs } from './later';
import { diffRecords, libraryDataset } from './records';
import type { SyncApi, SyncLibrary } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';
import type { TextRecords } from './textRecords';

export interface WriteHost {
  api: Pick<SyncApi, 'tavsyncSig' | 'tavsyncWrite'>;
  library: SyncLibrary;
  status: SyncStatus;
  folder: FolderState;
  records: TextRecords;
  kept: KeptBase;
  now: () => number;
  /** A write failed: a flush after `ms`. */
  retry: (ms: number) => void;
  /** Edits landed: the rounds that carry them to other devices. */
  wrote: () => void;
}

export class LocalWrites {
  /** The wait before the next try of a failed write; 0 while writes succeed. */
  #retryMs = 0;

  constructor(private readonly host: WriteHost) {}

  /** Writes what the library holds beyond what the log holds (a step); answers a failure text, or null. */
  async step(root: string): Promise<string | null> {
    const { host } = this;
    const applied = host.folder.applied;
    if (!applied) return null;
    const current = host.records.of(host.library.text());
    const ops = diffRecords(applied, current);
    if (ops.length === 0) return null;
    const since = host.kept.flushing();
    // A change made elsewhere just before this write must still start a pass at the next poll.
    let sigBefore: string | undefined;
    try {
      sigBefore = await host.api.tavsyncSig(root, libraryDataset);
    } catch {
      sigBefore = undefined;
    }
    try {
      await host.api.tavsyncWrite(root, libraryDataset, ops);
    } catch (e) {
      // The library file takes the edits now; its save keeps the base first. The write is
      // tried again by itself, later each time, so a quiet page writes its edits once it can.
      await host.library.flush();
      this.#retryMs = nextRetryMs(this.#retryMs);
      host.retry(this.#retryMs);
      return host.status.saveFailed(e);
    }
    this.#retryMs = 0;
    host.folder.applied = current;
    void host.kept.wrote(ops, since);
    host.wrote();
    try {
      const sigAfter = await host.api.tavsyncSig(root, libraryDataset);
      if (sigBefore === host.folder.knownSig) host.folder.knownSig = sigAfter;
    } catch (e) {
      // The edits are written: shown, but a pass still reads (the next poll compares again).
      host.status.saveFailed(e);
      return null;
    }
    host.status.lastAt = host.now();
    if (host.status.state !== 'error') host.status.state = 'ok';
    return null;
  }
}
