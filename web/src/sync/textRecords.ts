// The records of a library text, converted once per text: a save asks before and after it, and
// a flush or a load right after, over the whole library each time.

import { runInSlices } from '../shell/slices';
import { libraryToRecords, libraryToRecordsInSlices, type RecordMap } from './records';

/** Runs work over a whole library to its end: `runInSlices`, or at once. */
export type RunWork = <T>(work: Generator<void, T>) => Promise<T>;

export class TextRecords {
  #text = '';
  #records: RecordMap = new Map();
  #converting: { text: string; records: Promise<RecordMap> } | undefined;

  /** The text whose records are at hand. */
  get text(): string {
    return this.#text;
  }

  /** The records of `text`, at once. Never changed. */
  of(text: string): RecordMap {
    if (text !== this.#text) {
      this.#records = libraryToRecords(text);
      this.#text = text;
    }
    return this.#records;
  }

  /** The records of `text`, converted in slices when not at hand; once for callers meanwhile. */
  inSlices(text: string, run: RunWork = runInSlices): Promise<RecordMap> {
    if (text === this.#text) return Promise.resolve(this.#records);
    if (this.#converting?.text === text) return this.#converting.records;
    const records = run(libraryToRecordsInSlices(text)).then((got) => {
      this.#text = text;
      this.#records = got;
      return got;
    });
    const converting = { text, records };
    this.#converting = converting;
    const done = () => {
      if (this.#converting === converting) this.#converting = undefined;
    };
    records.then(done, done);
    return records;
  }
}
