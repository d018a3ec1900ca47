// The sync controller: keeps the library and the device-log store of the sync folder in step.
// Local edits go to this device's log as field operations 300 ms after the last one; a pass
// (one at a time) runs the GitHub and relay rounds, joins the store once per page or folder,
// writes what is pending, reads the merged records of every device and loads them.
//
// Every step that touches the store, the library file's kept base, the stream or a transport
// runs in one queue (stepQueue.ts), bound to the folder it was queued for: no two steps
// interleave, and a step of a folder the user has left does nothing. The kept base (keptBase.ts)
// exists exactly while the library file may hold edits the log lacks, so a start after a close
// or a kill at any moment writes them instead of loading the store's view over them.

import { commandApi, inApp, onNativeEvent, type DatasetRead, type OpIn } from '../shell/commandApi';
import type { SyncApi } from './syncApi';
import { appInfo } from '../shell/layout.svelte';
import { settingsStore, type Settings } from '../shell/settings.svelte';
import { errorText } from '../shell/text';
import { BUILT_IN_LISTS, libraryStore, localStamp } from '../library/libraryStore.svelte';
import { setSyncRunner } from '../library/navigator.svelte';
import { syncBadge } from '../library/syncBadge.svelte';
import { syncLabel } from '../library/views/viewText';
import { changeFolder, type FolderChangeHost } from './folderChange';
import { HUB_AFTER_JOIN_MS, HubRounds } from './hubRounds';
import { heldByLog, joinOps, overlayEdits } from './joinPlan';
import { KeptBase } from './keptBase';
import { Later, nextRetryMs } from './later';
import { extraPlantedCopies } from './plantedCopies';
import {
  changedRecordsInSlices,
  diffRecords,
  emptyRecords,
  libraryDataset,
  libraryToRecords,
  libraryToRecordsInSlices,
  mergeLibraryTexts,
  recordCount,
  recordsToLibrary,
  toRecordMap,
  type Fields,
  type RecordMap,
  type Records,
} from './records';
import { LiveStream } from './liveStream';
import { RelayRounds } from './relayRounds';
import { runInSlices } from './slices';
import { SKIPPED, StepQueue } from './stepQueue';
import { SyncStatus } from './syncStatus.svelte';

export { SYNC_BASE_FILE } from './keptBase';
export { RELAY_RETRY_FIRST_MS, RELAY_RETRY_MAX_MS } from './later';
export { SAVE_FAILED, type SyncState } from './syncStatus.svelte';

/** Store files of the older three-way sync, carried in once and then removed. */
export const LEGACY_BASE_FILE = 'library.base.jsonl';
export const LEGACY_GH_SHA_FILE = 'library.gh-sha.txt';

export const FLUSH_DELAY_MS = 300;
export { HUB_DUE_MS } from './hubRounds';

export { STORE_STALL_MS } from './stepQueue';

export const HUB_UNREACHABLE = 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — ';
export const MERGED_UNREADABLE = '합친 라이브러리를 읽을 수 없습니다';
export const JOIN_SNAPSHOT = '동기화 합류 전 ';
export const FOLDER_NOT_ANSWERING = '데이터 폴더가 응답하지 않습니다 — 네트워크 드라이브라면 연결을 확인하세요 (끝나면 이어서 동기화합니다)';

export type { SyncApi } from './syncApi';

/** What the controller uses of the library store. */
export interface SyncLibrary {
  text(): string;
  loadText(text: string, changed: boolean): boolean;
  readonly version: number;
  readonly seeded: boolean;
  /** Set when the library file could not be read: the library in memory is not the user's. */
  readonly libraryLocked: string | null;
  snapshot(name: string): unknown;
  /** Registers what is awaited before each save of the library file, and what is told after it. */
  guardSaves?(before: (text: string) => Promise<void>, saved?: (text: string) => void): void;
  /** The list id of a record that is a built-in playlist as planted; null otherwise. */
  plantedBuiltIn?(fields: Record<string, unknown>): string | null;
  /** Writes a pending library save at once. */
  flush(): Promise<void>;
  /**
   * Takes new field values of nodes it holds; answers their records as now held, or null
   * (nothing changed) when only a whole load can take them.
   */
  takeRecordChanges?(changes: ReadonlyMap<string, Fields>): Map<string, Fields> | null;
}

export interface SyncHost {
  api: SyncApi;
  library: SyncLibrary;
  settings: { s: Settings };
  /** Inside the application shell; a plain browser syncs nothing. */
  enabled: () => boolean;
  now?: () => number;
  visible?: () => boolean;
  /** A phone or tablet: the live stream runs only while the page is in front. */
  mobile?: () => boolean;
  /** Registers a handler of a native event. */
  listen?: (event: string, handler: (payload: unknown) => void) => unknown;
}

interface JoinStart {
  version: number;
  records: RecordMap;
}

const isEmpty = (m: Records): boolean => recordCount(m) === 0;

/** Whether the store's records hold what the library's do; a null field is a cleared one. */
function sameRecords(held: RecordMap, store: RecordMap): boolean {
  for (const fields of store.values()) if (typeof fields !== 'object' || fields === null) return false;
  return diffRecords(held, store).every((op) => typeof op.f === 'string' && op.v === null && (held.get(op.r)?.[op.f] ?? null) === null);
}

/**
 * Whether the store holds what this library last synced: its own log, or the log of an id the
 * data folder held before it moved to another machine.
 */
const holdsOwnHistory = (read: DatasetRead): boolean => read.own || (read.prev ?? []).some((id) => read.files.includes(`${id}.jsonl`));

/** A read not applied: the library changed meanwhile. */
const STALE = Symbol('stale');

/** A pass's step found its folder left: the pass ends, and the loop runs one on the new folder. */
class FolderLeft extends Error {}

export class SyncClient extends SyncStatus {
  /** What this device's log is known to hold of the current folder; unset until joined. */
  #applied: RecordMap | undefined;
  #knownSig = '';
  #loop: Promise<void> | undefined;
  #rerun = false;
  /** The reason of the running pass loop. */
  #loopReason = '';
  /** What this device's log held in the folder it left, for the join of the new one. */
  #carried: RecordMap | undefined;
  /** The library when this page (or folder) first tried to join. */
  #joinStart: JoinStart | undefined;
  /** No other device could see this page's writes so far (own folder, no hub, no relay). */
  #alone: boolean | undefined;
  #polling = false;
  /** The wait before the next try of a failed write; 0 while writes succeed. */
  #writeRetryMs = 0;
  /** The wait before the next try of a failed join; 0 once joined. */
  #joinRetryMs = 0;
  readonly #joinLater = new Later();
  #lastText = '';
  #lastRecords: RecordMap = new Map();
  readonly #flushLater = new Later();
  readonly #hub: HubRounds;
  readonly #relay: RelayRounds;
  readonly #stream: LiveStream;
  readonly #folder: FolderChangeHost;
  readonly #steps: StepQueue;
  readonly #kept: KeptBase;

  readonly #api: SyncApi;
  readonly #library: SyncLibrary;
  readonly #settings: { s: Settings };
  readonly #enabled: () => boolean;
  readonly #now: () => number;
  readonly #visible: () => boolean;
  readonly #mobile: () => boolean;

  constructor(host: SyncHost) {
    super();
    const api = host.api;
    // Store commands run one after another: one that never answers holds every later one.
    // After a long wait the status says the folder is not answering; the answer, when it
    // comes, goes on, unless a folder change or a close abandoned its step meanwhile.
    this.#steps = new StepQueue(() => this.root, {
      stalled: () => {
        this.state = 'error';
        this.message = FOLDER_NOT_ANSWERING;
      },
      answered: () => {
        if (this.message !== FOLDER_NOT_ANSWERING) return;
        this.message = '';
        this.state = this.#loop ? 'syncing' : 'idle';
      },
    });
    this.#api = {
      ...api,
      tavsyncRead: (root, ds) => this.#steps.command(api.tavsyncRead(root, ds)),
      tavsyncWrite: (root, ds, ops) => this.#steps.command(api.tavsyncWrite(root, ds, ops)),
      tavsyncSig: (root, ds) => this.#steps.command(api.tavsyncSig(root, ds)),
      tavsyncAdopt: (from, to, ds) => this.#steps.command(api.tavsyncAdopt(from, to, ds)),
    };
    this.#library = host.library;
    this.#settings = host.settings;
    this.#enabled = host.enabled;
    this.#now = host.now ?? Date.now;
    this.#visible = host.visible ?? (() => typeof document === 'undefined' || document.visibilityState === 'visible');
    this.#mobile = host.mobile ?? (() => false);
    this.#kept = new KeptBase(
      this.#api,
      () => this.#library.libraryLocked !== null,
      () => this.#library.seeded,
    );
    const run = (reason: string) => void this.run(reason);
    this.#hub = new HubRounds({ api, status: this, settings: this.#settings, now: this.#now, on: () => this.hubOn, run });
    this.#relay = new RelayRounds({
      api,
      status: this,
      steps: this.#steps,
      now: this.#now,
      url: () => this.relayUrl,
      root: () => this.root,
      run,
      round: () => this.runRelayRound(),
      reopen: () => void this.live(true),
    });
    this.#stream = new LiveStream({
      api,
      status: this,
      url: () => this.relayUrl,
      listen: host.listen ?? (() => undefined),
      arrived: () => run('relay-live'),
      back: () => void this.#relay.alone(),
      lost: () => this.#relay.lost(),
    });
    this.#folder = {
      api: this.#api,
      status: this,
      settings: this.#settings,
      stream: this.#stream,
      flush: (root) => this.#flushStep(root),
      // Before the first join has ended, what it would have written is still owed: the base
      // carried from an earlier folder and the edits since the join began go to the new root.
      moved: () => {
        this.#carried = this.#applied ?? this.#carried;
        this.#applied = undefined;
        this.#knownSig = '';
      },
    };
    host.library.guardSaves?.(
      (text) => this.#beforeLibrarySave(text),
      (text) => void this.#kept.saved(this.#recordsOf(text), this.#applied),
    );
  }

  get enabled(): boolean {
    return this.#enabled();
  }

  /** The sync root as stored (the empty text is the default root). */
  get root(): string {
    return this.#settings.s.tavroRoot;
  }

  get joined(): boolean {
    return this.#applied !== undefined;
  }

  get hubOn(): boolean {
    const hub = this.#settings.s.hub;
    return this.enabled && hub.on === true && hub.owner.trim() !== '' && hub.repo.trim() !== '';
  }

  get relayUrl(): string {
    return this.enabled ? this.#settings.s.relay.url.trim() : '';
  }

  /** The last steps run or passed over, oldest first. */
  get trace(): readonly string[] {
    return this.#steps.trace;
  }

  /** The library header's badge. */
  get syncBadgeText(): string {
    return syncLabel({ state: this.state, lastAt: this.lastAt, configured: this.root !== '' || this.hubOn });
  }

  /**
   * The library as loaded, before the first pass of the page: edits from here until a join
   * succeeds are this device's, laid over the store's view and kept through a close or a kill.
   */
  libraryLoaded(): void {
    if (this.#applied || this.#joinStart) return;
    const records = this.#recordsOf(this.#library.text());
    this.#joinStart = { version: this.#library.version, records };
    this.#kept.loaded(records);
  }

  /** Before the library file is saved: the base it needs is kept first. */
  async #beforeLibrarySave(text: string): Promise<void> {
    // A load of the store's view sets `applied` right after it returns.
    await Promise.resolve();
    // A pass's save converts the whole library: in slices, so the page draws meanwhile.
    if (text !== this.#lastText) {
      const records = await runInSlices(libraryToRecordsInSlices(text));
      this.#lastText = text;
      this.#lastRecords = records;
    }
    await this.#kept.beforeSave(this.#recordsOf(text), this.#applied);
  }

  /**
   * The records of a library text, not converted again for the same text: a save asks before
   * and after it, and a flush right after, over the whole library each time. Never changed.
   */
  #recordsOf(text: string): RecordMap {
    if (text !== this.#lastText) {
      this.#lastText = text;
      this.#lastRecords = libraryToRecords(text);
    }
    return this.#lastRecords;
  }

  /** A step of the current folder, fixed now. */
  #step<T>(name: string, root: string, step: () => Promise<T>): Promise<T> {
    return this.#steps.run(name, root, step).then((r) => {
      if (r === SKIPPED) throw new FolderLeft(name);
      return r;
    });
  }

  // ---- passes ----

  /** Runs a pass, or asks the running one for one more; never fails. */
  run(reason = ''): Promise<void> {
    if (!this.enabled) return Promise.resolve();
    if (this.#loop) {
      this.#rerun = true;
      // A pass of the stream runs no relay round; an edit asking meanwhile still needs its round.
      if (this.#loopReason === 'relay-live') this.#loopReason = reason;
      return this.#loop;
    }
    this.#loopReason = reason;
    const loop = (async () => {
      await Promise.resolve();
      try {
        do {
          this.#rerun = false;
          await this.#runPass(this.#loopReason);
        } while (this.#rerun);
      } finally {
        this.#loop = undefined;
      }
    })();
    this.#loop = loop;
    return loop;
  }

  async #runPass(reason: string): Promise<void> {
    this.state = 'syncing';
    this.message = '';
    this.libraryLoaded();
    const root = this.root;
    try {
      if (this.hubOn) {
        await this.#step('hub round', root, async () => {
          try {
            await this.runHubRound();
          } catch (e) {
            if (!this.#applied) throw new Error(HUB_UNREACHABLE + errorText(e));
          }
        });
      }
      if (this.relayUrl && reason !== 'relay-live') await this.#step('relay round', root, () => this.runRelayRound());
      const joinedNow = !this.#applied;
      if (joinedNow) {
        await this.#step('join', root, () => this.#join(root));
        this.#hub.schedule(HUB_AFTER_JOIN_MS);
      }
      if (!(await this.#step('read', root, () => this.#flushAndRead(root)))) {
        this.#rerun = true;
        this.state = 'idle';
        return;
      }
      this.state = 'ok';
      this.lastAt = this.#now();
      this.#joinRetryMs = 0;
      this.#joinLater.clear();
      if (joinedNow || (this.relayUrl && !this.relayLive && this.#visible())) void this.live(true);
    } catch (e) {
      if (e instanceof FolderLeft) {
        // The pass of a folder the user left ends; the next runs on the new folder.
        this.#rerun = true;
        return;
      }
      this.failed(e);
      // A join that failed is tried again by itself, later each time: until it ends the page
      // writes nothing, whatever the user edits.
      if (!this.#applied) {
        this.#joinRetryMs = nextRetryMs(this.#joinRetryMs);
        this.#joinLater.set(this.#joinRetryMs, () => void this.run('retry'));
      }
    }
  }

  /** Writes pending edits, reads and applies; false when the library changed during the read. */
  async #flushAndRead(root: string): Promise<boolean> {
    // Taken before the write: an edit made while it waits is in neither the write nor `applied`,
    // and a read loaded over it would drop it.
    const version = this.#library.version;
    const failed = await this.#flushStep(root);
    if (failed !== null) throw new Error(failed);
    if (this.#library.version !== version) return false;
    const read = await this.#api.tavsyncRead(root, libraryDataset);
    if (this.#library.version !== version) return false;
    const applied = await this.#applyRead(read, version);
    if (applied === STALE) return false;
    if (applied) {
      const failed = await this.#flushStep(root);
      if (failed !== null) throw new Error(failed);
    }
    return true;
  }

  #noteRead(read: DatasetRead): void {
    this.#knownSig = read.sig;
    this.noteRead(read);
  }

  /**
   * Loads merged records, less the extra untouched copies of the built-in playlists; answers the
   * keys left out, which the next flush removes from the store. Records that hold what the library
   * holds load nothing: rebuilding every node of an equal library and rewriting its file made each
   * pass over a large library cost its whole size again.
   */
  #load(records: Records, seed: readonly string[] = []): string[] {
    const planted = this.#library.plantedBuiltIn?.bind(this.#library);
    const extra = planted ? extraPlantedCopies(records, planted, seed, BUILT_IN_LISTS) : [];
    const kept = extra.length === 0 ? records : new Map([...toRecordMap(records)].filter(([k]) => !extra.includes(k)));
    const held = this.#recordsOf(this.#library.text());
    if (isEmpty(held) && isEmpty(kept)) return extra;
    if (sameRecords(held, toRecordMap(kept))) return extra;
    if (!this.#library.loadText(recordsToLibrary(kept), false)) throw new Error(MERGED_UNREADABLE);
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
    this.#alone = (this.#alone ?? true) && !others && this.root.trim() === '' && !this.hubOn && this.relayUrl === '';
    const planted = this.#library.plantedBuiltIn?.bind(this.#library);
    if (!wasAlone || !others || !planted) return [];
    return [...this.#recordsOf(this.#library.text())].filter(([, fields]) => planted(fields) !== null).map(([key]) => key);
  }

  /** The log holds what was loaded and the copies left out, so a flush writes their removal. */
  #appliedWith(records: Records, extra: readonly string[]): RecordMap {
    // A copy: the records of a text are shared with the save that follows the load.
    const applied = new Map(this.#recordsOf(this.#library.text()));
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
    const applied = this.#applied;
    if (!applied) return false;
    const changes = await runInSlices(changedRecordsInSlices(applied, records));
    if (this.#library.version !== version) return STALE;
    if (changes === null) return false;
    if (changes.size === 0) return true;
    const planted = this.#library.plantedBuiltIn?.bind(this.#library);
    if (planted && extraPlantedCopies(records, planted, [], BUILT_IN_LISTS).length > 0) return false;
    const taken = this.#library.takeRecordChanges?.(changes);
    if (!taken) return false;
    const next = new Map(applied);
    for (const [k, fields] of taken) next.set(k, fields);
    this.#applied = next;
    return true;
  }

  /**
   * Applies a read made while the library was at `version`; true when copies were left out and
   * a flush is due, STALE (nothing applied) when the library changed before it could be.
   */
  async #applyRead(read: DatasetRead, version: number): Promise<boolean | typeof STALE> {
    this.#noteRead(read);
    const seed = this.#seedMeetingOthers(read);
    let extra: string[] = [];
    const taken = seed.length > 0 ? false : await this.#applyChanges(read.records, version);
    if (taken === STALE) return STALE;
    if (!taken) {
      extra = this.#load(read.records, seed);
      this.#applied = this.#appliedWith(read.records, extra);
    }
    void this.#kept.caughtUp(this.#applied!);
    return extra.length > 0;
  }

  /**
   * The end of a join: when the library changed since the join began, the changes are laid over
   * the store's view and `applied` holds the store's view alone, so the next flush writes them.
   */
  async #applyJoinRead(read: DatasetRead, start: JoinStart): Promise<void> {
    if (this.#library.version === start.version && (await this.#applyRead(read, start.version)) !== STALE) return;
    this.#noteRead(read);
    const seed = this.#seedMeetingOthers(read);
    const now = this.#recordsOf(this.#library.text());
    const extra = this.#load(overlayEdits(read.records, start.records, now), seed);
    this.#applied = heldByLog(this.#recordsOf(this.#library.text()), read.records, diffRecords(start.records, now), extra);
    void this.#kept.caughtUp(this.#applied);
  }

  /** A write of the join: what it wrote is no longer owed by the library file. */
  async #writeJoin(root: string, ops: OpIn[]): Promise<void> {
    const since = this.#kept.flushing();
    await this.#api.tavsyncWrite(root, libraryDataset, ops);
    void this.#kept.wrote(ops, since);
  }

  /** Joins the store of `root`: writes what this device owes it, then reads and applies. */
  async #join(root: string): Promise<void> {
    const start = this.#joinStart ?? { version: this.#library.version, records: this.#recordsOf(this.#library.text()) };
    const locked = this.#library.libraryLocked !== null;
    const first = await this.#api.tavsyncRead(root, libraryDataset);
    let ops: OpIn[] = [];
    let read = first;
    if (holdsOwnHistory(first)) {
      // What it wrote last (carried from the folder left, or kept by a run whose write did not land).
      const since = this.#carried ?? (await this.#kept.lastRun());
      if (since) ops = diffRecords(since, this.#recordsOf(this.#library.text()));
      if (ops.length > 0) {
        await this.#writeJoin(root, ops);
        read = await this.#api.tavsyncRead(root, libraryDataset);
      }
    } else {
      let local = this.#library.text();
      let base = await this.#api.storeRead(LEGACY_BASE_FILE);
      const legacy = this.#settings.s.sync;
      if (legacy.mode === 'file' && legacy.filePath.trim() !== '') {
        try {
          const path = await this.#api.resolveLibraryPath(legacy.filePath);
          if ((await this.#api.fileStat(path)).exists) {
            const fileText = await this.#api.fileRead(path);
            local = base ? mergeLibraryTexts(base, local, fileText) : fileText;
            base = fileText;
          }
        } catch (e) {
          console.warn('old library file unreadable', e);
        }
      }
      const localRecords = libraryToRecords(local);
      const hasLogs = first.files.length > 0;
      const planted = this.#library.plantedBuiltIn?.bind(this.#library);
      if (hasLogs && base) ops = this.#library.seeded || locked ? [] : diffRecords(libraryToRecords(base), localRecords);
      else if (hasLogs) ops = joinOps(first.records, localRecords, locked ? undefined : (this.#carried ?? (await this.#kept.lastRun())), planted);
      else ops = diffRecords(emptyRecords(), localRecords);
      if (hasLogs && !this.#library.seeded && ops.length > 0) this.#library.snapshot(JOIN_SNAPSHOT + localStamp(new Date(this.#now())));
      await this.#writeJoin(root, ops);
      if (legacy.mode !== 'none') this.#settings.s.sync = { ...legacy, mode: 'none' };
      await this.#api.storeDelete(LEGACY_BASE_FILE);
      await this.#api.storeDelete(LEGACY_GH_SHA_FILE);
      read = await this.#api.tavsyncRead(root, libraryDataset);
    }
    await this.#applyJoinRead(read, start);
    this.#joinStart = undefined;
    this.#carried = undefined;
    // What the join wrote goes up now, not with the next edit.
    if (ops.length > 0) this.#relay.schedule();
  }

  // ---- flushing ----

  /** Writes pending local edits to the store after `delay` ms, replacing a pending flush. */
  schedule(delay = FLUSH_DELAY_MS): void {
    if (!this.enabled || !this.#applied) return;
    this.#flushLater.set(delay, () => void this.flush());
  }

  /** Writes pending local edits; completes once a flush begun after this call has run. Never fails. */
  async flush(): Promise<void> {
    await this.#queueFlush().catch((e: unknown) => console.warn('flush failed', e));
  }

  /** Queues a flush of the current folder; answers its failure text, or null. */
  async #queueFlush(): Promise<string | null> {
    this.#flushLater.clear();
    const root = this.root;
    const failed = await this.#steps.once('flush', root, () => this.#flushStep(root));
    // A flush of a folder left writes nothing there: the join of the new folder writes the edits.
    return failed === SKIPPED ? null : failed;
  }

  async #flushStep(root: string): Promise<string | null> {
    const applied = this.#applied;
    if (!applied) return null;
    const current = this.#recordsOf(this.#library.text());
    const ops = diffRecords(applied, current);
    if (ops.length === 0) return null;
    const since = this.#kept.flushing();
    // A change made elsewhere just before this write must still start a pass at the next poll.
    let sigBefore: string | undefined;
    try {
      sigBefore = await this.#api.tavsyncSig(root, libraryDataset);
    } catch {
      sigBefore = undefined;
    }
    try {
      await this.#api.tavsyncWrite(root, libraryDataset, ops);
    } catch (e) {
      // The library file takes the edits now; its save keeps the base first. The write is
      // tried again by itself, later each time, so a quiet page writes its edits once it can.
      await this.#library.flush();
      this.#writeRetryMs = nextRetryMs(this.#writeRetryMs);
      this.schedule(this.#writeRetryMs);
      return this.saveFailed(e);
    }
    this.#writeRetryMs = 0;
    this.#applied = current;
    void this.#kept.wrote(ops, since);
    this.#hub.schedule();
    this.#relay.schedule();
    try {
      const sigAfter = await this.#api.tavsyncSig(root, libraryDataset);
      if (sigBefore === this.#knownSig) this.#knownSig = sigAfter;
    } catch (e) {
      // The edits are written: shown, but a pass still reads (the next poll compares again).
      this.saveFailed(e);
      return null;
    }
    this.lastAt = this.#now();
    if (this.state !== 'error') this.state = 'ok';
    return null;
  }

  // ---- looking for changes elsewhere ----

  /** Starts a pass when the hub is due or another device changed the store; never fails. */
  async poll(): Promise<void> {
    if (!this.enabled || this.#loop) return;
    if (this.#hub.due) {
      void this.run('hub');
      return;
    }
    // One poll waits at a time: behind a folder that stalled they would pile up.
    if (!this.#applied || this.#polling) return;
    const root = this.root;
    this.#polling = true;
    try {
      const sig = await this.#steps.run('poll', root, () => this.#api.tavsyncSig(root, libraryDataset));
      if (sig !== SKIPPED && sig !== this.#knownSig) void this.run('changed');
    } catch {
      // The next poll asks again.
    } finally {
      this.#polling = false;
    }
  }

  /** The page is going away: pending edits and rounds now. */
  async pushNow(): Promise<void> {
    if (!this.enabled || !this.#applied) return;
    await this.flush();
    if (this.#relay.clear()) await this.#relay.alone(false);
    if (this.#hub.clear()) void this.run('hub');
  }

  /**
   * The window closes: pending edits are written, unless the folder stopped answering; then the
   * library file, saved just before, and its kept base hold them for the next start.
   */
  async close(): Promise<void> {
    if (!this.enabled) return;
    this.#flushLater.clear();
    const root = this.root;
    const closing = this.#steps.leave('close', root, async (stalled) => (stalled ? null : this.#flushStep(root)));
    await closing.catch((e: unknown) => console.warn('flush failed', e));
  }

  // ---- another root ----

  /**
   * Moves the dataset to another sync root and joins there; fails when the move fails. The
   * stream stops before the move and opens on the new folder before anything else of it runs.
   */
  async changeRoot(next: string): Promise<void> {
    for (;;) {
      const from = this.root;
      const moved = await this.#steps.leave('folder', from, (stalled) => changeFolder(this.#folder, from, next, stalled));
      if (moved === SKIPPED) continue;
      if (moved) await this.run('root');
      return;
    }
  }

  // ---- the GitHub hub and the relay plug in here ----

  /** When the last GitHub round began; 0 forces one at the next poll. */
  get hubStartedAt(): number {
    return this.#hub.startedAt;
  }

  /** One GitHub round of the current folder (a step); throws the round's error text. */
  protected runHubRound(): Promise<void> {
    return this.#hub.round(this.root);
  }

  /** The user changed the hub or asked for a round: one now, whatever the last one did. */
  async hubChanged(): Promise<void> {
    this.#hub.changed();
    if (this.hubOn) await this.run('hub');
  }

  /** One relay round of the current folder (a step); never fails. */
  protected runRelayRound(): Promise<number> {
    return this.#relay.round(this.root);
  }

  /** Starts or stops the relay's live stream; a start waits for the first join. */
  async live(on: boolean): Promise<void> {
    if (!this.enabled) return;
    await this.#stream.listen();
    const root = this.root;
    await this.#steps.run('stream', root, () => this.#stream.set(root, on && this.relayUrl !== '' && this.joined));
  }

  /** A check of the relay succeeded: a stream that is not open starts again with a new session. */
  async relayReachable(): Promise<void> {
    if (this.relayLive && !this.relayConnected) await this.live(true);
  }

  /** The page went to the background: phones and tablets let go of the stream. */
  async background(): Promise<void> {
    if (this.#mobile()) void this.live(false);
  }

  /** The relay address changed: the stream restarts on it after one round. */
  async relayChanged(): Promise<void> {
    this.relayMsg = '';
    // Tries of the old address are over; the new one starts its own.
    this.#relay.reset();
    await this.live(false);
    if (this.relayUrl === '') return;
    await this.run('relay');
    await this.live(true);
  }
}

export const syncClient = new SyncClient({
  api: commandApi,
  library: libraryStore,
  settings: settingsStore,
  enabled: () => inApp,
  mobile: () => appInfo.mobile,
  listen: (event, handler) => onNativeEvent(event, handler),
});

// The library menu's "지금 동기화".
setSyncRunner(() => void syncClient.run('manual'));
syncBadge.register(syncClient);
