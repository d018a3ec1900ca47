// The kept base ("sync-base.jsonl"): what this device's log holds for the library file on disk,
// kept exactly while that file may hold edits the log lacks (a write that waits or failed, a
// join not ended), so the next start's join writes those edits instead of loading the store's
// view over them, after a close or a kill alike. Every read, write and removal of the base runs
// in one chain, and each decides from the state it finds when it runs.

import type { OpIn } from '../shell/commandTypes';
import { SLICE_ITEMS, runInSlices } from '../shell/slices';
import { applyOps, diffAsReadInSlices, holdsOp, libraryToRecords, readLibraryItems, recordsToLibraryInSlices, type RecordMap } from './records';

/** What this device last wrote, kept while its edits could not be written. */
export const SYNC_BASE_FILE = 'sync-base.jsonl';

/** A save of the library file: when its text was taken, and the writes that landed meanwhile. */
export interface FileSave {
  mark: number;
  landed: { ops: readonly OpIn[]; since: number }[];
}

export interface BaseFiles {
  storeRead(name: string): Promise<string | null>;
  storeWrite(name: string, text: string): Promise<unknown>;
  storeDelete(name: string): Promise<unknown>;
}

// Over the whole library, after every write and read: in slices, so the page draws meanwhile.
// By what the library reads: the log leaves a cleared field out where the file writes null.
const differ = async (a: RecordMap, b: RecordMap): Promise<boolean> => (await runInSlices(diffAsReadInSlices(a, b))).length > 0;

/** The operations of `ops` that `records` hold, yielding between slices (a join writes them all). */
function* heldOps(records: RecordMap, ops: readonly OpIn[]): Generator<void, OpIn[]> {
  const out: OpIn[] = [];
  let n = 0;
  for (const op of ops) {
    if (++n % SLICE_ITEMS === 0) yield;
    if (holdsOp(records, op)) out.push(op);
  }
  return out;
}

export class KeptBase {
  /** The base on disk: null when there is none, undefined while unknown (not read, or a write failed). */
  #disk: RecordMap | null | undefined;
  #read = false;
  /** What the last run left, read once before the first join. */
  #lastRun: RecordMap | undefined;
  /** The library file on disk, what the log holds for it, and when its text was taken (unset: the file as loaded). */
  #file: { records: RecordMap; base: RecordMap; mark: number } | undefined;
  /** The library file as loaded. */
  #start: RecordMap | undefined;
  /** Texts taken from the library for a save or a write, counted in the order taken. */
  #marks = 0;
  /** Saves under way: a write that lands meanwhile is in the log their base was taken from, or not. */
  readonly #saving = new Set<FileSave>();
  #chain: Promise<unknown> = Promise.resolve();

  /**
   * `off` answers true while the library is not the user's (its file unreadable): no base then.
   * `fresh` answers true when the page found no library file: a base left beside none is stale.
   */
  constructor(
    private readonly io: BaseFiles,
    private readonly off: () => boolean,
    private readonly fresh: () => boolean = () => false,
  ) {}

  #run<T>(step: () => Promise<T>): Promise<T> {
    const next = this.#chain.then(step);
    this.#chain = next.catch((e: unknown) => console.warn('sync base', e));
    return next;
  }

  async #load(): Promise<void> {
    if (this.#read) return;
    const text = await this.io.storeRead(SYNC_BASE_FILE);
    this.#read = true;
    if (text === null) {
      this.#disk = null;
      return;
    }
    if (readLibraryItems(text).header?.kind !== 'kinvale') {
      console.warn('sync base unreadable: no library header');
      this.#disk = undefined;
      return;
    }
    this.#disk = libraryToRecords(text);
    if (!this.fresh()) this.#lastRun = this.#disk;
  }

  /** The base the last run left (its edits not yet written), or undefined. */
  lastRun(): Promise<RecordMap | undefined> {
    return this.#run(async () => {
      if (this.off()) return undefined;
      await this.#load().catch((e: unknown) => console.warn('sync base unreadable', e));
      return this.#lastRun;
    });
  }

  /** The library file as loaded: it holds edits beyond what the last run kept, if it kept any. */
  loaded(records: RecordMap): void {
    this.#start ??= records;
  }

  /** The file on disk and its base, once the last run's base was read. */
  #current(): { records: RecordMap; base: RecordMap; mark: number } | undefined {
    if (!this.#file && this.#start) this.#file = { records: this.#start, base: this.#lastRun ?? this.#start, mark: 0 };
    return this.#file;
  }

  /**
   * Before the library file takes `records`: when they hold edits beyond what the log holds
   * (`log`, or before a join what the file's base says), that base is on disk first.
   */
  beforeSave(records: RecordMap, log: RecordMap | undefined): Promise<void> {
    return this.#run(async () => {
      if (this.off()) return;
      await this.#load();
      const base = log ?? this.#current()?.base;
      if (base && (await differ(base, records))) await this.#keep(base);
    });
  }

  /** A save takes its text from the library as it is now: answers what `saved` takes. */
  saving(): FileSave {
    const save: FileSave = { mark: ++this.#marks, landed: [] };
    this.#saving.add(save);
    return save;
  }

  /**
   * The library file now holds `records`, taken at `save`; a base it no longer needs goes. `log`
   * is what the log held as the save began: writes that landed since are in the log too.
   */
  saved(records: RecordMap, log: RecordMap | undefined, save: FileSave = this.saving()): Promise<void> {
    return this.#run(async () => {
      // Saves run one after another: one begun before this is over, or failed.
      for (const s of this.#saving) if (s.mark <= save.mark) this.#saving.delete(s);
      if (this.off()) return;
      await this.#load();
      let base = log ?? this.#current()?.base ?? records;
      for (const w of save.landed) base = applyOps(base, save.mark > w.since ? w.ops : await runInSlices(heldOps(records, w.ops)));
      this.#file = { records, base, mark: save.mark };
      await this.#settle();
    });
  }

  /** A write takes its text from the library as it is now: answers the mark `wrote` takes. */
  flushing(): number {
    return ++this.#marks;
  }

  /**
   * Operations landed in the log: the file owes those of them it holds no more. One it does not
   * hold waits for its save, unless the file's text was taken after the write's (`since`): then
   * a later edit replaced it (an undo), and the file owes that edit against the log.
   */
  wrote(ops: readonly OpIn[], since?: number): Promise<void> {
    if (since !== undefined) for (const s of this.#saving) s.landed.push({ ops, since });
    return this.#run(async () => {
      if (this.off()) return;
      await this.#load();
      const f = this.#current();
      if (!f) return;
      const newer = since !== undefined && f.mark > since;
      f.base = applyOps(f.base, newer ? ops : await runInSlices(heldOps(f.records, ops)));
      await this.#settle();
    });
  }

  /** The log now holds `log` for this library (a join or a read applied). */
  caughtUp(log: RecordMap): Promise<void> {
    return this.#run(async () => {
      if (this.off()) return;
      await this.#load();
      const f = this.#current();
      this.#lastRun = undefined;
      if (!f) return;
      if (!(await differ(log, f.records))) f.base = log;
      await this.#settle();
    });
  }

  /** Everything queued so far has run. */
  idle(): Promise<void> {
    return this.#run(async () => undefined);
  }

  async #settle(): Promise<void> {
    const f = this.#current()!;
    if (await differ(f.base, f.records)) await this.#keep(f.base);
    else await this.#drop();
  }

  async #keep(base: RecordMap): Promise<void> {
    if (this.#disk && !(await differ(this.#disk, base))) return;
    // Unknown until written: a failed write may have left either text.
    this.#disk = undefined;
    await this.io.storeWrite(SYNC_BASE_FILE, await runInSlices(recordsToLibraryInSlices(base)));
    this.#disk = base;
  }

  async #drop(): Promise<void> {
    if (this.#disk === null) return;
    await this.io.storeDelete(SYNC_BASE_FILE);
    this.#disk = null;
  }
}
