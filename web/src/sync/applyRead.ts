// A read of the sync folder taken into the library: loaded whole, or taken field by field when
// it only brings new values; the extra untouched copies of the built-in playlists left out; and
// what this device's log holds for the library noted, for the next flush and the kept base.

import type { DatasetRead } from '../shell/commandTypes';
import { BUILT_IN_LISTS } from '../library/libraryStore.svelte';
import { runAtOnce, runInSlices } from '../shell/slices';
import type { FolderState, JoinStart } from './folderState';
import { EDITED, heldByLog, loadRecords, overlayEdits } from './joinPlan';
import type { KeptBase } from './keptBase';
import { extraPlantedCopies } from './plantedCopies';
import { changedRecordsInSlices, diffRecords, recordCount, toRecordMap, type RecordMap, type Records } from './records';
import type { SyncLibrary } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';
import type { RunWork, TextRecords } from './textRecords';

export const MERGED_UNREADABLE = '합친 라이브러리를 읽을 수 없습니다';

/** A read not applied: the library changed meanwhile. */
export const STALE = Symbol('stale');

const isEmpty = (m: Records): boolean => recordCount(m) === 0;

/** Work over the whole library without a pause, where a step cannot be taken again. */
const atOnce: RunWork = async (work) => runAtOnce(work);

export interface ApplyHost {
  library: SyncLibrary;
  status: SyncStatus;
  folder: FolderState;
  records: TextRecords;
  kept: KeptBase;
  /** No other device could see this page's writes: its own folder, no hub, no relay. */
  ownFolderOnly: () => boolean;
}

export class ReadApplier {
  /** No other device could see this page's writes so far (own folder, no hub, no relay). */
  #alone: boolean | undefined;
  /** The load of a read under way, until `applied` holds what it loaded. */
  #loading: Promise<unknown> = Promise.resolve();

  constructor(private readonly host: ApplyHost) {}

  /** What a read says of the folder, noted before loading, so it stays if loading fails. */
  note(read: DatasetRead): void {
    this.host.folder.knownSig = read.sig;
    this.host.status.noteRead(read);
  }

  /** Ends once a load of a read under way has set what the log holds: a save of the load waits for it. */
  get loading(): Promise<unknown> {
    return this.#loading;
  }

  /**
   * Loads merged records, less the extra untouched copies of the built-in playlists; answers the
   * keys left out, which the next flush removes from the store. Records that hold what the library
   * holds load nothing: rebuilding every node of an equal library and rewriting its file made each
   * pass over a large library cost its whole size again. `applied` becomes what `take` makes of
   * the library's records once loaded, before a save of the load asks for it.
   */
  #load(records: Records, seed: readonly string[], run: RunWork, take: (held: RecordMap, extra: string[]) => RecordMap): Promise<string[] | typeof STALE> {
    const loading = this.#loadRecords(records, seed, run).then((loaded) => {
      if (loaded === STALE) return STALE;
      this.host.folder.applied = take(loaded.held, loaded.extra);
      this.host.folder.reads++;
      // The records loaded are those of the text the load left.
      this.host.folder.readText = this.host.records.text;
      return loaded.extra;
    });
    this.#loading = loading.catch(() => undefined);
    return loading;
  }

  async #loadRecords(records: Records, seed: readonly string[], run: RunWork): Promise<{ extra: string[]; held: RecordMap } | typeof STALE> {
    const { library } = this.host;
    const planted = library.plantedBuiltIn?.bind(library);
    const extra = planted ? extraPlantedCopies(records, planted, seed, BUILT_IN_LISTS) : [];
    const kept = extra.length === 0 ? records : new Map([...toRecordMap(records)].filter(([k]) => !extra.includes(k)));
    const held = await this.host.records.inSlices(library.text(), run);
    if (isEmpty(held) && isEmpty(kept)) return { extra, held };
    const loaded = await loadRecords(library, this.host.records, kept, run);
    if (loaded === EDITED) return STALE;
    if (loaded === null) throw new Error(MERGED_UNREADABLE);
    return { extra, held: loaded };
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
  #appliedWith(held: RecordMap, records: Records, extra: readonly string[]): RecordMap {
    // A copy: the records of a text are shared with the save that follows the load.
    const applied = new Map(held);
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
    this.host.folder.reads++;
    this.host.folder.readText = undefined;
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
      // A load that met others' logs for the first time is not made again: at once.
      const loaded = await this.#load(read.records, seed, seed.length > 0 ? atOnce : runInSlices, (held, left) => this.#appliedWith(held, read.records, left));
      if (loaded === STALE) return STALE;
      extra = loaded;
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
    // An edit while the load was made ready: made again at once, with it.
    for (const run of seed.length > 0 ? [atOnce] : [runInSlices, atOnce]) {
      const now = this.host.records.of(this.host.library.text());
      const loaded = await this.#load(overlayEdits(read.records, start.records, now), seed, run, (held, extra) =>
        heldByLog(held, read.records, diffRecords(start.records, now), extra),
      );
      if (loaded === STALE) continue;
      void this.host.kept.caughtUp(this.host.folder.applied!);
      return;
    }
    // Not joined: tried again later, like a join that failed.
    throw new Error(MERGED_UNREADABLE);
  }
}
