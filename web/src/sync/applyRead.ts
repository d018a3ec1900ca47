// A read of the sync folder taken into the library: loaded whole, or taken field by field when
// it only brings new values; the extra untouched copies of the built-in playlists left out; and
// what this device's log holds for the library noted, for the next flush and the kept base.

import type { DatasetRead } from '../shell/commandTypes';
import { BUILT_IN_LISTS } from '../library/libraryStore.svelte';
import type { FolderState, JoinStart, LibraryRecords } from './folderState';
import { heldByLog, overlayEdits } from './joinPlan';
import type { KeptBase } from './keptBase';
import { extraPlantedCopies } from './plantedCopies';
import { changedRecordsInSlices, diffRecords, recordCount, recordsToLibrary, toRecordMap, type RecordMap, type Records } from './records';
import { runInSlices } from './slices';
import type { SyncLibrary } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';

export const MERGED_UNREADABLE = '합친 라이브러리를 읽을 수 없습니다';

/** A read not applied: the library changed meanwhile. */
export const STALE = Symbol('stale');

const isEmpty = (m: Records): boolean => recordCount(m) === 0;

/** Whether the store's records hold what the library's do; a null field is a cleared one. */
function sameRecords(held: RecordMap, store: RecordMap): boolean {
  for (const fields of store.values()) if (typeof fields !== 'object' || fields === null) return false;
  return diffRecords(held, store).every((op) => typeof op.f === 'string' && op.v === null && (held.get(op.r)?.[op.f] ?? null) === null);
}

export interface ApplyHost {
  library: SyncLibrary;
  status: SyncStatus;
  folder: FolderState;
  records: LibraryRecords;
  kept: KeptBase;
  /** No other device could see this page's writes: its own folder, no hub, no relay. */
  ownFolderOnly: () => boolean;
}

export class ReadApplier {
  /** No other device could see this page's writes so far (own folder, no hub, no relay). */
  #alone: boolean | undefined;

  constructor(private readonly host: ApplyHost) {}

  /** What a read says of the folder, noted before loading, so it stays if loading fails. */
  note(read: DatasetRead): void {
    this.host.folder.knownSig = read.sig;
    this.host.status.noteRead(read);
  }

  /**
   * Loads merged records, less the extra untouched copies of the built-in playlists; answers the
   * keys left out, which the next flush removes from the store. Records that hold what the library
   * holds load nothing: rebuilding every node of an equal library and rewriting its file made each
   * pass over a large library cost its whole size again.
   */
  #load(records: Records, seed: readonly string[] = []): string[] {
    const planted = this.host.library.plantedBuiltIn?.bind(this.host.library);
    const extra = planted ? extraPlantedCopies(records, planted, seed, BUILT_IN_LISTS) : [];
    const kept = extra.length === 0 ? records : new Map([...toRecordMap(records)].filter(([k]) => !extra.includes(k)));
    const held = this.host.records.of(this.host.library.text());
    if (isEmpty(held) && isEmpty(kept)) return extra;
    if (sameRecords(held, toRecordMap(kept))) return extra;
    if (!this.host.library.loadText(recordsToLibrary(kept), false)) throw new Error(MERGED_UNREADABLE);
    return extra;
  }

  /**
   * The built-in playlists this device planted and left as planted, on the read in which it first
   * meets another device's log after keeping to itself (its own folder, no hub, no relay): like a
   * device that joins a store with logs, it takes the store's library over its seed, so what the
   * others did with theirs (deleted, renamed, moved) holds here and on every device.
   */
  #seedMeetingOthers(read: DatasetRead): string[] {
    const others = read.files.some((f) => f !== `${read.dev}.jsonl`);
    const wasAlone = this.#alone ?? false;
    // Armed by the first read of the page; once others were met it stays off.
    this.#alone = (this.#alone ?? true) && !others && this.host.ownFolderOnly();
    const planted = this.host.library.plantedBuiltIn?.bind(this.host.library);
    if (!wasAlone || !others || !planted) return [];
    return [...this.host.records.of(this.host.library.text())].filter(([, fields]) => planted(fields) !== null).map(([key]) => key);
  }

  /** The log holds what was loaded and the copies left out, so a flush writes their removal. */
  #appliedWith(records: Records, extra: readonly string[]): RecordMap {
    // A copy: the records of a text are shared with the save that follows the load.
    const applied = new Map(this.host.records.of(this.host.library.text()));
    const all = toRecordMap(records);
    for (const k of extra) applied.set(k, all.get(k)!);
    return applied;
  }

  /**
   * After a join, a read that only brings new values of fields of the records applied is taken
   * node by node: rebuilding and re-saving a large library on every pass held the page for a
   * second. False when the read needs the whole load; STALE when the library changed while the
   * read was compared (in slices, so the page draws meanwhile), and nothing was taken.
   */
  async #applyChanges(records: Records, version: number): Promise<boolean | typeof STALE> {
    const applied = this.host.folder.applied;
    if (!applied) return false;
    const changes = await runInSlices(changedRecordsInSlices(applied, records));
    if (this.host.library.version !== version) return STALE;
    if (changes === null) return false;
    if (changes.size === 0) return true;
    const planted = this.host.library.plantedBuiltIn?.bind(this.host.library);
    if (planted && extraPlantedCopies(records, planted, [], BUILT_IN_LISTS).length > 0) return false;
    const taken = this.host.library.takeRecordChanges?.(changes);
    if (!taken) return false;
    const next = new Map(applied);
    for (const [k, fields] of taken) next.set(k, fields);
    this.host.folder.applied = next;
    return true;
  }

  /**
   * Applies a read made while the library was at `version`; true when copies were left out and
   * a flush is due, STALE (nothing applied) when the library changed before it could be.
   */
  async apply(read: DatasetRead, version: number): Promise<boolean | typeof STALE> {
    this.note(read);
    const seed = this.#seedMeetingOthers(read);
    let extra: string[] = [];
    const taken = seed.length > 0 ? false : await this.#applyChanges(read.records, version);
    if (taken === STALE) return STALE;
    if (!taken) {
      extra = this.#load(read.records, seed);
      this.host.folder.applied = this.#appliedWith(read.records, extra);
    }
    void this.host.kept.caughtUp(this.host.folder.applied!);
    return extra.length > 0;
  }

  /**
   * The end of a join: when the library changed since the join began, the changes are laid over
   * the store's view and `applied` holds the store's view alone, so the next flush writes them.
   */
  async applyJoin(read: DatasetRead, start: JoinStart): Promise<void> {
    if (this.host.library.version === start.version && (await this.apply(read, start.version)) !== STALE) return;
    this.note(read);
    const seed = this.#seedMeetingOthers(read);
    const now = this.host.records.of(this.host.library.text());
    const extra = this.#load(overlayEdits(read.records, start.records, now), seed);
    this.host.folder.applied = heldByLog(this.host.records.of(this.host.library.text()), read.records, diffRecords(start.records, now), extra);
    void this.host.kept.caughtUp(this.host.folder.applied);
  }
}
