// The sync controller: keeps the library and the device-log store of the sync root in step.
// Local edits go to this device's log as field operations 300 ms after the last one; a pass
// (one at a time) joins the store once per page or root, writes what is pending, reads the
// merged records of every device and loads them into the library.
//
// The library is the user's data. Three rules keep it whole: an edit made while a join or a read
// is in flight is written, never overwritten by the store's view; a pass whose write failed stops
// before reading, so the store's view never replaces unwritten edits; and whenever the library
// file is about to hold edits the log may lack (a write that failed or still waits, a join not
// ended), what the log holds is kept in "sync-base.jsonl" first, so the next start's join writes
// the edits instead of dropping them, after a close or a kill alike.

import { commandApi, inApp, onNativeEvent, type DatasetRead, type OpIn } from '../shell/commandApi';
import { appInfo } from '../shell/layout.svelte';
import { settingsStore, type Settings } from '../shell/settings.svelte';
import { errorText } from '../shell/text';
import { libraryStore, localStamp } from '../library/libraryStore.svelte';
import { setSyncRunner } from '../library/navigator.svelte';
import { syncBadge } from '../library/syncBadge.svelte';
import { syncLabel } from '../library/views/viewText';
import { hubRoundText } from './hubText';
import { extraPlantedCopies } from './plantedCopies';
import { relayRoundText } from './relayText';
import {
  applyOps,
  changedRecords,
  diffRecords,
  emptyRecords,
  libraryDataset,
  libraryToRecords,
  mergeLibraryTexts,
  missingRecordOps,
  readLibraryItems,
  recordCount,
  recordsToLibrary,
  toRecordMap,
  type Fields,
  type RecordMap,
  type Records,
} from './records';

export type SyncState = 'off' | 'syncing' | 'ok' | 'idle' | 'error';

/** Store files of the older three-way sync, carried in once and then removed. */
export const LEGACY_BASE_FILE = 'library.base.jsonl';
export const LEGACY_GH_SHA_FILE = 'library.gh-sha.txt';
/** What this device last wrote, kept while its edits could not be written. */
export const SYNC_BASE_FILE = 'sync-base.jsonl';

export const FLUSH_DELAY_MS = 300;
export const HUB_DUE_MS = 60_000;
const HUB_ROUND_DELAY_MS = 5_000;
const HUB_AFTER_JOIN_MS = 500;
const RELAY_ROUND_DELAY_MS = 1_000;
/** A failed relay round is tried again after 2 s, then twice as long each time, up to a minute. */
export const RELAY_RETRY_FIRST_MS = 2_000;
export const RELAY_RETRY_MAX_MS = 60_000;

/** A store command unanswered this long (a network folder that stalled) is shown, not cancelled. */
export const STORE_STALL_MS = 60_000;

export const HUB_UNREACHABLE = 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — ';
export const MERGED_UNREADABLE = '합친 라이브러리를 읽을 수 없습니다';
export const SAVE_FAILED = '저장 실패: ';
export const JOIN_SNAPSHOT = '동기화 합류 전 ';
export const FOLDER_NOT_ANSWERING = '데이터 폴더가 응답하지 않습니다 — 네트워크 드라이브라면 연결을 확인하세요 (끝나면 이어서 동기화합니다)';

export type SyncApi = Pick<
  typeof commandApi,
  | 'tavsyncRead'
  | 'tavsyncWrite'
  | 'tavsyncSig'
  | 'tavsyncAdopt'
  | 'tavsyncGh'
  | 'relayRound'
  | 'relayStreamStart'
  | 'relayStreamStop'
  | 'storeRead'
  | 'storeWrite'
  | 'storeDelete'
  | 'resolveLibraryPath'
  | 'fileStat'
  | 'fileRead'
>;

/** What the controller uses of the library store. */
export interface SyncLibrary {
  text(): string;
  loadText(text: string, changed: boolean): boolean;
  readonly version: number;
  readonly seeded: boolean;
  /** Set when the library file could not be read: the library in memory is not the user's. */
  readonly libraryLocked: string | null;
  snapshot(name: string): unknown;
  /** Registers what is awaited before each save of the library file. */
  guardSaves?(guard: () => Promise<void>): void;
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

const isLibraryText = (text: string): boolean => readLibraryItems(text).header?.kind === 'kinvale';

/**
 * Whether the store holds what this library last synced: its own log, or the log of an id the
 * data folder held before it moved to another machine.
 */
const holdsOwnHistory = (read: DatasetRead): boolean => read.own || (read.prev ?? []).some((id) => read.files.includes(`${id}.jsonl`));

export class SyncClient {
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

  /** What this device's log is known to hold; unset until joined (per page and per root). */
  #applied: RecordMap | undefined;
  #knownSig = '';
  #passRunning: Promise<void> | undefined;
  #rerun = false;
  /** The reason of the running pass loop. */
  #loopReason = '';
  #flushTimer: ReturnType<typeof setTimeout> | undefined;
  #flushChain: Promise<unknown> = Promise.resolve();
  /** The records known written to the old root, carried over by a root change. */
  #carried: RecordMap | undefined;
  /** The library when this page (or root) first tried to join. */
  #joinStart: JoinStart | undefined;
  /** The records saved in "sync-base.jsonl" (undefined: none saved by this page). */
  #savedBase: RecordMap | undefined;
  #baseMayExist = true;

  hubStartedAt = 0;
  #hubTimer: ReturnType<typeof setTimeout> | undefined;
  #relayTimer: ReturnType<typeof setTimeout> | undefined;
  #listening = false;
  /** The wait before the next try of a failed relay round; 0 while rounds succeed. */
  #relayRetryMs = 0;
  /** No other device could see this page's writes so far (own folder, no hub, no relay). */
  #alone: boolean | undefined;
  /** Raised by every change of root: a pass started before it applies nothing. */
  #rootChanges = 0;

  readonly #api: SyncApi;
  readonly #library: SyncLibrary;
  readonly #settings: { s: Settings };
  readonly #enabled: () => boolean;
  readonly #now: () => number;
  readonly #visible: () => boolean;
  readonly #mobile: () => boolean;
  readonly #listen: (event: string, handler: (payload: unknown) => void) => unknown;

  constructor(host: SyncHost) {
    const api = host.api;
    this.#api = {
      ...api,
      tavsyncRead: (root, ds) => this.#watch(api.tavsyncRead(root, ds)),
      tavsyncWrite: (root, ds, ops) => this.#watch(api.tavsyncWrite(root, ds, ops)),
      tavsyncSig: (root, ds) => this.#watch(api.tavsyncSig(root, ds)),
      tavsyncAdopt: (from, to, ds) => this.#watch(api.tavsyncAdopt(from, to, ds)),
    };
    this.#library = host.library;
    this.#settings = host.settings;
    this.#enabled = host.enabled;
    this.#now = host.now ?? Date.now;
    this.#visible = host.visible ?? (() => typeof document === 'undefined' || document.visibilityState === 'visible');
    this.#mobile = host.mobile ?? (() => false);
    this.#listen = host.listen ?? (() => undefined);
    host.library.guardSaves?.(() => this.#beforeLibrarySave());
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

  /** The library header's badge. */
  get syncBadgeText(): string {
    return syncLabel({ state: this.state, lastAt: this.lastAt, configured: this.root !== '' || this.hubOn });
  }

  /**
   * Store commands run one after another: one that never answers holds every later one. After a
   * long wait the status says the folder is not answering; the answer, when it comes, goes on.
   */
  #watch<T>(answer: Promise<T>): Promise<T> {
    let stalled = false;
    const timer = setTimeout(() => {
      stalled = true;
      this.state = 'error';
      this.message = FOLDER_NOT_ANSWERING;
    }, STORE_STALL_MS);
    return answer.finally(() => {
      clearTimeout(timer);
      if (!stalled || this.message !== FOLDER_NOT_ANSWERING) return;
      this.message = '';
      this.state = this.#passRunning ? 'syncing' : 'idle';
    });
  }

  /**
   * The library as loaded, before the first pass of the page: edits from here until a join
   * succeeds are this device's, laid over the store's view and kept through a close or a kill.
   */
  libraryLoaded(): void {
    if (!this.#applied) this.#joinStart ??= { version: this.#library.version, records: libraryToRecords(this.#library.text()) };
  }

  // ---- passes ----

  /** Runs a pass, or asks the running one for one more; never fails. */
  run(reason = ''): Promise<void> {
    if (!this.enabled) return Promise.resolve();
    if (this.#passRunning) {
      this.#rerun = true;
      // A pass of the stream runs no relay round; an edit asking meanwhile still needs its round.
      if (this.#loopReason === 'relay-live') this.#loopReason = reason;
      return this.#passRunning;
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
        this.#passRunning = undefined;
      }
    })();
    this.#passRunning = loop;
    return loop;
  }

  async #runPass(reason: string): Promise<void> {
    this.state = 'syncing';
    this.message = '';
    const rootChanges = this.#rootChanges;
    // A pass of a root the user has since left writes its result nowhere: the next pass runs on
    // the new root (and joins it).
    const rootLeft = (): boolean => {
      if (rootChanges === this.#rootChanges) return false;
      this.#rerun = true;
      return true;
    };
    // Edits from the first try to join until a join succeeds are laid over the store's view.
    this.libraryLoaded();
    const start = this.#applied ? undefined : this.#joinStart;
    let joinedNow = false;
    try {
      if (this.hubOn) {
        try {
          await this.runHubRound();
        } catch (e) {
          if (!this.#applied) throw new Error(HUB_UNREACHABLE + errorText(e));
        }
      }
      if (this.relayUrl && reason !== 'relay-live') await this.runRelayRound();
      if (rootLeft()) return;
      if (start) {
        if (!(await this.#joinStore(start, rootLeft))) return;
        this.#joinStart = undefined;
        joinedNow = true;
      }
      const failed = await this.#queueFlush();
      if (failed !== null) throw new Error(failed);
      if (joinedNow) this.scheduleHubRound(HUB_AFTER_JOIN_MS);

      const version = this.#library.version;
      const read = await this.#api.tavsyncRead(this.root, libraryDataset);
      if (rootLeft()) return;
      if (this.#library.version !== version) {
        this.#rerun = true;
        this.state = 'idle';
        return;
      }
      if (this.#applyRead(read)) {
        const failed = await this.#queueFlush();
        if (failed !== null) throw new Error(failed);
      }
      this.state = 'ok';
      this.lastAt = this.#now();
      if (joinedNow || (this.relayUrl && !this.relayLive && this.#visible())) void this.live(true);
    } catch (e) {
      this.state = 'error';
      this.message = errorText(e);
    }
  }

  #noteRead(read: DatasetRead): void {
    this.#knownSig = read.sig;
    this.devices = read.files.length;
    this.dir = read.dir;
    this.dev = read.dev;
    this.bad = read.bad;
  }

  /**
   * Loads merged records, less the extra untouched copies of the built-in playlists; answers the
   * keys left out, which the next flush removes from the store. Records that hold what the library
   * holds load nothing: rebuilding every node of an equal library and rewriting its file made each
   * pass over a large library cost its whole size again.
   */
  #load(records: Records, seed: readonly string[] = []): string[] {
    const planted = this.#library.plantedBuiltIn?.bind(this.#library);
    const extra = planted ? extraPlantedCopies(records, planted, seed) : [];
    const kept = extra.length === 0 ? records : new Map([...toRecordMap(records)].filter(([k]) => !extra.includes(k)));
    const held = libraryToRecords(this.#library.text());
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
    return [...libraryToRecords(this.#library.text())].filter(([, fields]) => planted(fields) !== null).map(([key]) => key);
  }

  /** The log holds what was loaded and the copies left out, so a flush writes their removal. */
  #appliedWith(records: Records, extra: readonly string[]): RecordMap {
    const applied = libraryToRecords(this.#library.text());
    const all = toRecordMap(records);
    for (const k of extra) applied.set(k, all.get(k)!);
    return applied;
  }

  /**
   * After a join, a read that only brings new values of fields of the records applied is taken
   * node by node: rebuilding and re-saving a large library on every pass held the page for a
   * second. False when the read needs the whole load.
   */
  #applyChanges(records: Records): boolean {
    const applied = this.#applied;
    if (!applied) return false;
    const changes = changedRecords(applied, records);
    if (changes === null) return false;
    if (changes.size === 0) return true;
    const planted = this.#library.plantedBuiltIn?.bind(this.#library);
    if (planted && extraPlantedCopies(records, planted).length > 0) return false;
    const taken = this.#library.takeRecordChanges?.(changes);
    if (!taken) return false;
    const next = new Map(applied);
    for (const [k, fields] of taken) next.set(k, fields);
    this.#applied = next;
    return true;
  }

  /** Applies a read; true when copies were left out and a flush is due. */
  #applyRead(read: DatasetRead): boolean {
    this.#noteRead(read);
    const seed = this.#seedMeetingOthers(read);
    if (seed.length === 0 && this.#applyChanges(read.records)) {
      this.#carried = undefined;
      return false;
    }
    const extra = this.#load(read.records, seed);
    this.#applied = this.#appliedWith(read.records, extra);
    this.#carried = undefined;
    return extra.length > 0;
  }

  /**
   * The end of a join: when the library changed since the pass began, the changes are laid over
   * the store's view and `applied` holds the store's view alone, so the next flush writes them.
   */
  #applyJoinRead(read: DatasetRead, start: JoinStart): void {
    if (this.#library.version === start.version) {
      this.#applyRead(read);
      return;
    }
    this.#noteRead(read);
    const seed = this.#seedMeetingOthers(read);
    const meanwhile = diffRecords(start.records, libraryToRecords(this.#library.text()));
    // Copies left out by the load stay in `applied`, so the next flush removes them.
    this.#load(applyOps(read.records, meanwhile), seed);
    this.#applied = libraryToRecords(recordsToLibrary(read.records));
    this.#carried = undefined;
  }

  /** Joins the store of the current root; false when the user left that root meanwhile. */
  async #joinStore(start: JoinStart, rootLeft: () => boolean): Promise<boolean> {
    const root = this.root;
    const first = await this.#api.tavsyncRead(root, libraryDataset);
    if (rootLeft()) return false;
    if (holdsOwnHistory(first)) {
      const wrote = await this.#writeUnwritten(root, rootLeft);
      if (wrote === undefined) return false;
      const read = wrote ? await this.#api.tavsyncRead(root, libraryDataset) : first;
      if (rootLeft()) return false;
      this.#applyJoinRead(read, start);
      return true;
    }
    this.#carried = undefined;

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
    // A library that was never there (seeded) or could not be read must not turn into removals.
    const notTheUsers = this.#library.seeded || this.#library.libraryLocked !== null;
    let ops: OpIn[];
    if (hasLogs && base) ops = notTheUsers ? [] : diffRecords(libraryToRecords(base), localRecords);
    else if (hasLogs && this.#library.seeded) ops = [];
    else if (hasLogs) {
      ops = missingRecordOps(first.records, localRecords);
      // Edits kept from a join that did not end (closed or killed while it read) are written too.
      const since = notTheUsers ? undefined : await this.#readBase();
      const stored = toRecordMap(first.records);
      if (since) ops.push(...diffRecords(since, localRecords).filter((op) => stored.has(op.r)));
    } else ops = diffRecords(emptyRecords(), localRecords);

    if (hasLogs && !this.#library.seeded && ops.length > 0) this.#library.snapshot(JOIN_SNAPSHOT + localStamp(new Date(this.#now())));
    if (!(await this.#writeHere(root, rootLeft, ops))) return false;
    if (ops.length > 0 || !notTheUsers) void this.#dropBase();
    if (legacy.mode !== 'none') this.#settings.s.sync = { ...legacy, mode: 'none' };
    await this.#api.storeDelete(LEGACY_BASE_FILE);
    await this.#api.storeDelete(LEGACY_GH_SHA_FILE);
    const read = await this.#api.tavsyncRead(root, libraryDataset);
    if (rootLeft()) return false;
    this.#applyJoinRead(read, start);
    return true;
  }

  /**
   * A write of the join, in turn with the flushes and a change of folder: it goes to the root
   * the join read, and only while that root is still current, so nothing lands in a folder the
   * user has left after its logs were carried over. False when the root changed.
   */
  #writeHere(root: string, rootLeft: () => boolean, ops: OpIn[]): Promise<boolean> {
    return this.#queue(async () => {
      if (rootLeft()) return false;
      await this.#api.tavsyncWrite(root, libraryDataset, ops);
      return true;
    });
  }

  /**
   * Before a join applies the store's view: writes this device's changes since what it last
   * wrote (carried over by a root change, or kept in "sync-base.jsonl" after a failed write).
   * True when something was written; undefined when the root changed first (nothing written,
   * the base kept for the join of the new root).
   */
  async #writeUnwritten(root: string, rootLeft: () => boolean): Promise<boolean | undefined> {
    const base = this.#carried ?? (await this.#readBase());
    if (!base) return false;
    const ops = diffRecords(base, libraryToRecords(this.#library.text()));
    if (ops.length > 0) {
      try {
        if (!(await this.#writeHere(root, rootLeft, ops))) return undefined;
      } catch (e) {
        if (base === this.#carried) await this.#keepBase(base);
        throw e;
      }
    }
    if (rootLeft()) return undefined;
    void this.#dropBase();
    return ops.length > 0;
  }

  /** The records kept in "sync-base.jsonl", when a start may write edits beyond them. */
  async #readBase(): Promise<RecordMap | undefined> {
    if (this.#library.seeded || this.#library.libraryLocked !== null || !this.#baseMayExist) return undefined;
    let text: string | null;
    try {
      text = await this.#api.storeRead(SYNC_BASE_FILE);
    } catch (e) {
      console.warn('sync base unreadable', e);
      return undefined;
    }
    if (text === null) {
      this.#baseMayExist = false;
      return undefined;
    }
    if (!isLibraryText(text)) {
      console.warn('sync base unreadable: no library header');
      return undefined;
    }
    return libraryToRecords(text);
  }

  /**
   * Before the library file is saved with edits the log may not hold yet (a write waiting behind
   * a long read, a join still reading, a failed write): what the log holds is kept first, so a
   * start after a close or a kill at any moment writes the edits instead of loading over them.
   */
  async #beforeLibrarySave(): Promise<void> {
    // A load of the store's view sets `applied` right after it returns.
    await Promise.resolve();
    const start = this.#joinStart;
    const base = this.#applied ?? (start && start.version !== this.#library.version ? start.records : undefined);
    if (base && diffRecords(base, libraryToRecords(this.#library.text())).length > 0) await this.#keepBase(base);
  }

  /**
   * What the log holds, for the next join, then the library file with the edits beyond it (a
   * pending save waits no longer).
   */
  async #keepBase(applied: RecordMap): Promise<void> {
    if (this.#savedBase === applied || this.#library.seeded || this.#library.libraryLocked !== null) return;
    // Set first: a write that lands meanwhile removes the file after this save, not before it.
    this.#baseMayExist = true;
    try {
      await this.#api.storeWrite(SYNC_BASE_FILE, recordsToLibrary(applied));
      this.#savedBase = applied;
      await this.#library.flush();
    } catch (e) {
      console.warn('sync base not saved', e);
    }
  }

  async #dropBase(): Promise<void> {
    if (!this.#baseMayExist) return;
    this.#baseMayExist = false;
    this.#savedBase = undefined;
    try {
      await this.#api.storeDelete(SYNC_BASE_FILE);
    } catch (e) {
      this.#baseMayExist = true;
      console.warn('sync base not removed', e);
    }
  }

  // ---- flushing ----

  /** Writes pending local edits to the store after `delay` ms, replacing a pending flush. */
  schedule(delay = FLUSH_DELAY_MS): void {
    if (!this.enabled || !this.#applied) return;
    clearTimeout(this.#flushTimer);
    this.#flushTimer = setTimeout(() => {
      this.#flushTimer = undefined;
      void this.flush();
    }, delay);
  }

  /** Writes pending local edits; completes after this and every earlier flush. Never fails. */
  async flush(): Promise<void> {
    await this.#queueFlush().catch((e: unknown) => console.warn('flush failed', e));
  }

  /** Queues a flush; answers its failure text, or null. */
  #queueFlush(): Promise<string | null> {
    clearTimeout(this.#flushTimer);
    this.#flushTimer = undefined;
    return this.#queue(() => this.#flushOnce());
  }

  #queue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.#flushChain.then(step);
    this.#flushChain = next.catch(() => undefined);
    return next;
  }

  async #flushOnce(): Promise<string | null> {
    const applied = this.#applied;
    if (!applied) return null;
    const root = this.root;
    const current = libraryToRecords(this.#library.text());
    const ops = diffRecords(applied, current);
    if (ops.length === 0) return null;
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
      await this.#keepBase(applied);
      return this.#saveFailed(e);
    }
    this.#applied = current;
    void this.#dropBase();
    this.scheduleHubRound();
    this.scheduleRelayRound();
    try {
      const sigAfter = await this.#api.tavsyncSig(root, libraryDataset);
      if (sigBefore === this.#knownSig) this.#knownSig = sigAfter;
    } catch (e) {
      // The edits are written: shown, but a pass still reads (the next poll compares again).
      this.#saveFailed(e);
      return null;
    }
    this.lastAt = this.#now();
    if (this.state !== 'error') this.state = 'ok';
    return null;
  }

  #saveFailed(e: unknown): string {
    const text = SAVE_FAILED + errorText(e);
    this.state = 'error';
    this.message = text;
    return text;
  }

  // ---- looking for changes elsewhere ----

  /** Starts a pass when the hub is due or another device changed the store; never fails. */
  async poll(): Promise<void> {
    if (!this.enabled || this.#passRunning) return;
    if (this.hubOn && this.#now() - this.hubStartedAt > HUB_DUE_MS) {
      void this.run('hub');
      return;
    }
    if (!this.#applied) return;
    try {
      const sig = await this.#api.tavsyncSig(this.root, libraryDataset);
      if (sig !== this.#knownSig) void this.run('changed');
    } catch {
      // The next poll asks again.
    }
  }

  /** The page is going away: pending edits and rounds now. */
  async pushNow(): Promise<void> {
    if (!this.enabled || !this.#applied) return;
    await this.flush();
    if (this.#relayTimer !== undefined) {
      clearTimeout(this.#relayTimer);
      this.#relayTimer = undefined;
      await this.runRelayRound();
    }
    if (this.#hubTimer !== undefined) {
      clearTimeout(this.#hubTimer);
      this.#hubTimer = undefined;
      void this.run('hub');
    }
  }

  // ---- another root ----

  /** Moves the dataset to another sync root and joins there; fails when the move fails. */
  async changeRoot(next: string): Promise<void> {
    // The pending edits go to the old root, and no flush runs between the move and the switch.
    const moved = await this.#queue(async () => {
      await this.#flushOnce();
      const old = this.root;
      if (old.trim() === next.trim()) return false;
      await this.#api.tavsyncAdopt(old, next, libraryDataset);
      this.#settings.s.tavroRoot = next.trim();
      this.#rootChanges++;
      // Before the first join has ended, what it would have written is still owed: the base
      // carried from an earlier folder and the edits since the join began go to the new root.
      this.#carried = this.#applied ?? this.#carried;
      this.#applied = undefined;
      this.#knownSig = '';
      return true;
    });
    if (moved) await this.run('root');
  }

  // ---- the GitHub hub and the relay plug in here ----

  /** One GitHub round; throws the round's error text. */
  protected async runHubRound(): Promise<void> {
    this.hubStartedAt = this.#now();
    const hub = this.#settings.s.hub;
    try {
      const r = await this.#api.tavsyncGh(this.root, libraryDataset, hub.owner.trim(), hub.repo.trim(), hub.branch.trim() || 'main', hub.dir.trim());
      this.hubAt = this.#now();
      this.hubFiles = r.files;
      this.hubMsg = hubRoundText(r);
    } catch (e) {
      this.hubMsg = `⚠ ${errorText(e)}`;
      throw e;
    }
  }

  /** The user changed the hub or asked for a round: one now, whatever the last one did. */
  async hubChanged(): Promise<void> {
    this.hubStartedAt = 0;
    this.hubMsg = '';
    if (this.hubOn) await this.run('hub');
  }

  /** A GitHub round as a pass after `delay` ms, replacing a pending one. */
  protected scheduleHubRound(delay = HUB_ROUND_DELAY_MS): void {
    if (!this.hubOn) return;
    clearTimeout(this.#hubTimer);
    this.#hubTimer = setTimeout(() => {
      this.#hubTimer = undefined;
      void this.run('hub');
    }, delay);
  }

  /**
   * One relay round; never fails. A failed round is tried again by itself, later each time, so
   * lines written while the relay was away go up once it is back, without a new edit.
   */
  protected async runRelayRound(): Promise<number> {
    const url = this.relayUrl;
    let down: number;
    try {
      const r = await this.#api.relayRound(this.root, libraryDataset, url);
      this.relayAt = this.#now();
      this.relayMsg = relayRoundText(r);
      down = r.down;
    } catch (e) {
      this.relayMsg = `⚠ ${errorText(e)}`;
      this.#relayRetryMs = this.#relayRetryMs === 0 ? RELAY_RETRY_FIRST_MS : Math.min(this.#relayRetryMs * 2, RELAY_RETRY_MAX_MS);
      this.scheduleRelayRound(this.#relayRetryMs, true);
      return 0;
    }
    if (this.#relayRetryMs !== 0) {
      this.#relayRetryMs = 0;
      // A relay back under a new store took only what this round offered: one more round
      // offers it the rest of this device's log.
      this.scheduleRelayRound(RELAY_ROUND_DELAY_MS, true);
    }
    // The rounds get through where the stream was refused or lost: a new stream reads the
    // token again and need not wait out its own back-off.
    if (this.relayLive && this.relayDown && url === this.relayUrl) void this.live(true);
    return down;
  }

  /** A relay round after `delay` ms, replacing a pending one: as a pass, or alone. */
  protected scheduleRelayRound(delay = RELAY_ROUND_DELAY_MS, alone = false): void {
    if (!this.relayUrl) return;
    clearTimeout(this.#relayTimer);
    this.#relayTimer = setTimeout(() => {
      this.#relayTimer = undefined;
      void (alone ? this.#relayAlone() : this.run('relay'));
    }, delay);
  }

  /**
   * A relay round alone, for retries and a stream that opened again: while the relay is away
   * these come every minute, and most bring nothing, so the dataset is read only when the round
   * appended lines.
   */
  async #relayAlone(): Promise<void> {
    if (!this.relayUrl) return;
    if ((await this.runRelayRound()) > 0) void this.run('relay-live');
  }

  /** Starts or stops the relay's live stream; a start waits for the first join. */
  async live(on: boolean): Promise<void> {
    if (!this.enabled) return;
    if (!this.#listening) {
      this.#listening = true;
      // The payload (lines appended) is not needed: the pass reads the whole dataset.
      await this.#listen('relay-changed', () => void this.run('relay-live'));
      await this.#listen('relay-stream', (status) => this.#streamStatus(status));
    }
    const wanted = on && this.relayUrl !== '' && this.joined;
    this.relayConnected = false;
    this.relayDown = false;
    if (wanted) {
      // The stream may tell its state before the start has answered.
      this.relayLive = true;
      try {
        await this.#api.relayStreamStart(this.root, libraryDataset, this.relayUrl);
      } catch (e) {
        this.relayMsg = `⚠ ${errorText(e)}`;
      }
    } else if (this.relayLive) {
      try {
        await this.#api.relayStreamStop();
      } catch {
        // A stream that did not stop ends with the next start or the program.
      }
    }
    // Set also after a failed start: the rounds fail the same way and show it.
    this.relayLive = wanted;
  }

  /**
   * What the stream says of itself: the status of the relay's answer, or 0 when it could not
   * reach the relay or the open stream ended. Opening again after a loss runs a relay round, so
   * what was written meanwhile goes up at once.
   */
  #streamStatus(status: unknown): void {
    if (!this.relayLive) return;
    if (typeof status === 'number' && status >= 200 && status <= 299) {
      const back = this.relayDown;
      this.relayDown = false;
      this.relayConnected = true;
      if (back) void this.#relayAlone();
      return;
    }
    this.relayConnected = false;
    this.relayDown = true;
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
    clearTimeout(this.#relayTimer);
    this.#relayTimer = undefined;
    this.#relayRetryMs = 0;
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
