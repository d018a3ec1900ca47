// What the sync controller knows of the current folder, and the records of the library text
// it last converted. Set only by steps of the queue, each for the folder it names.

import { libraryToRecords, libraryToRecordsInSlices, type RecordMap } from './records';
import { runInSlices } from './slices';

export interface JoinStart {
  version: number;
  records: RecordMap;
}

export class FolderState {
  /** What this device's log is known to hold of the current folder; unset until joined. */
  applied: RecordMap | undefined;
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

/**
 * The records of a library text, not converted again for the same text: a save asks before and
 * after it, and a flush right after, over the whole library each time. Never changed.
 */
export class LibraryRecords {
  #text = '';
  #records: RecordMap = new Map();

  of(text: string): RecordMap {
    if (text !== this.#text) {
      this.#text = text;
      this.#records = libraryToRecords(text);
    }
    return this.#records;
  }

  /** Converts a new text in slices, so the page draws meanwhile (a pass's save, the whole library). */
  async take(text: string): Promise<void> {
    if (text === this.#text) return;
    const records = await runInSlices(libraryToRecordsInSlices(text));
    this.#text = text;
    this.#records = records;
  }
}
