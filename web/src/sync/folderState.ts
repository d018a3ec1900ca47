// What the sync controller knows of the current folder. Set only by steps of the queue, each for
// the folder it names.

import type { RecordMap } from './records';

export interface JoinStart {
  version: number;
  records: RecordMap;
}

export class FolderState {
  /** What this device's log is known to hold of the current folder; unset until joined. */
  applied: RecordMap | undefined;
  /** Reads taken into the library so far: a library text asked before one may lack what it brought. */
  reads = 0;
  /** The library's text as the last read loaded it whole (unset when taken field by field). */
  readText: string | undefined;
  /** The folder's signature as last read or written. */
  knownSig = '';
  /** What this device's log held in the folder it left, for the join of the new one. */
  carried: RecordMap | undefined;
  /** The library when this page (or folder) first tried to join. */
  joinStart: JoinStart | undefined;

  /**
   * The folder changed. Before the first join has ended, what it would have written is still
   * owed: the base carried from an earlier folder and the edits since the join began go to the
   * new folder.
   */
  left(): void {
    this.carried = this.applied ?? this.carried;
    this.applied = undefined;
    this.knownSig = '';
  }
}
