// The sync controller: keeps the library and the device-log store of the sync folder in step.
// Local edits go to this device's log as field operations 300 ms after the last one; a pass
// (one at a time) runs the GitHub and relay rounds, joins the store once per page or folder,
// writes what is pending, reads the merged records of every device and loads them.
//
// Every step that touches the store or the library file's kept base runs in one queue
// (stepQueue.ts), bound to the folder it was queued for: no two steps interleave, and a step of a
// folder the user has left does nothing. The rounds and the stream wait for the network in a
// queue of their own, so a relay or a hub that does not answer never holds a write or a close; a
// folder change waits for both, so what a round brings never lands in a folder left. The kept
// base (keptBase.ts) exists exactly while the library file may hold edits the log lacks, so a
// start after a close or a kill at any moment writes them instead of loading the store's view
// over them.
//
// This class wires the parts: the join (join.ts), the write of local edits (localWrites.ts), the
// apply of a read (applyRead.ts), the GitHub round (hubRounds.ts), the relay rounds
// (relayRounds.ts), the live stream (liveStream.ts) and the folder change (folderChange.ts).

import { commandApi, inApp, onNativeEvent } from '../shell/commandApi';
import { appInfo } from '../shell/layout.svelte';
import { settingsStore, type Settings } from '../shell/settings.svelte';
import { errorText } from '../shell/text';
import { libraryStore } from '../library/libraryStore.svelte';
import { setSyncRunner } from '../library/navigator.svelte';
import { syncBadge } from '../library/syncBadge.svelte';
import { syncLabel } from '../library/views/viewText';
import { ReadApplier, STALE } from './applyRead';
import { changeFolder, type FolderChangeHost } from './folderChange';
import { FolderState } from './folderState';
import { HUB_AFTER_JOIN_MS, HubRounds } from './hubRounds';
import { joinStore, MEET_LATER, type JoinHost } from './join';
import { KeptBase, type FileSave } from './keptBase';
import { Later, nextRetryMs } from './later';
import { LiveStream } from './liveStream';
import { LocalWrites } from './localWrites';
import { FolderLeft, queueRounds } from './passRounds';
import { libraryDataset, type RecordMap } from './records';
import { RelayRounds } from './relayRounds';
import { SKIPPED, StepQueue } from './stepQueue';
import type { SyncApi, SyncHost, SyncLibrary } from './syncApi';
import { SyncStatus } from './syncStatus.svelte';
import { TextRecords } from './textRecords';

export { MERGED_UNREADABLE } from './applyRead';
export { JOIN_SNAPSHOT, LEGACY_BASE_FILE, LEGACY_GH_SHA_FILE } from './join';
export { SYNC_BASE_FILE } from './keptBase';
export { RELAY_RETRY_FIRST_MS, RELAY_RETRY_MAX_MS } from './later';
export { SAVE_FAILED, type SyncState } from './syncStatus.svelte';

export { HUB_DUE_MS } from './hubRounds';
export { STORE_STALL_MS } from './stepQueue';

export const FLUSH_DELAY_MS = 300;
export const HUB_UNREACHABLE = 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — ';
export const FOLDER_NOT_ANSWERING = '데이터 폴더가 응답하지 않습니다 — 네트워크 드라이브라면 연결을 확인하세요 (끝나면 이어서 동기화합니다)';

export type { SyncApi, SyncHost, SyncLibrary } from './syncApi';

/** A pass's step failed, and showed it. */
class PassEnded extends Error {}

export class SyncClient extends SyncStatus {
  readonly #f = new FolderState();
  /** What the log held for the text of the library save under way, and that save. */
  #saveLog: RecordMap | undefined;
  #save: FileSave | undefined;
  #loop: Promise<void> | undefined;
  #rerun = false;
  /** The reason of the running pass loop. */
  #loopReason = '';
  #polling = false;
  /** The wait before the next try of a failed join; 0 once joined. */
  #joinRetryMs = 0;
  readonly #joinLater = new Later();
  readonly #records = new TextRecords();
  readonly #flushLater = new Later();
  readonly #hub: HubRounds;
  readonly #relay: RelayRounds;
  readonly #stream: LiveStream;
  readonly #folder: FolderChangeHost;
  readonly #applier: ReadApplier;
  readonly #writes: LocalWrites;
  readonly #joinHost: JoinHost;
  readonly #steps: StepQueue;
  /** The rounds and the stream: steps that wait for the network, never for the store. */
  readonly #net: StepQueue;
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
    this.#net = new StepQueue(() => this.root);
    this.#api = {
      ...api,
      tavsyncRead: (root, ds) => this.#steps.command(api.tavsyncRead(root, ds)),
      tavsyncWrite: (root, ds, ops) => this.#steps.command(api.tavsyncWrite(root, ds, ops), () => this.#landedLate(root)),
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
    // What the parts share: each takes what it needs of it.
    const parts = {
      ...{ api: this.#api, library: this.#library, settings: this.#settings, status: this, steps: this.#steps },
      ...{ folder: this.#f, records: this.#records, kept: this.#kept, now: this.#now, run },
    };
    this.#hub = new HubRounds({ ...parts, on: () => this.hubOn });
    const url = () => this.relayUrl;
    const root = () => this.root;
    this.#relay = new RelayRounds({ ...parts, steps: this.#net, url, root, round: () => this.runRelayRound(), reopen: () => void this.live(true) });
    this.#stream = new LiveStream({
      ...{ api: this.#api, status: this, url, listen: host.listen ?? (() => undefined), arrived: () => run('relay-live') },
      ...{ back: () => void this.#relay.alone(), lost: () => this.#relay.lost() },
    });
    this.#folder = { ...parts, stream: this.#stream, flush: (root) => this.#writes.step(root), moved: () => this.#f.left() };
    this.#writes = new LocalWrites({ ...parts, retry: (ms) => this.schedule(ms), wrote: () => this.#wrote() });
    const ownFolderOnly = () => this.root.trim() === '' && !this.hubOn && this.relayUrl === '';
    this.#applier = new ReadApplier({ ...parts, ownFolderOnly });
    this.#joinHost = { ...parts, applier: this.#applier, wrote: () => this.#relay.schedule() };
    host.library.guardSaves?.(
      (text) => this.#beforeLibrarySave(text),
      (text) => void this.#kept.saved(this.#records.of(text), this.#saveLog, this.#save),
    );
  }

  /** Edits landed in the current folder: the rounds that carry them to other devices. */
  #wrote(): void {
    this.#hub.schedule();
    this.#relay.schedule();
  }

  /**
   * A write whose step was abandoned (a folder change or a close stopped waiting) landed after
   * all: nothing else asks for its rounds. In a folder left, the rounds of a return there carry it.
   */
  #landedLate(root: string): void {
    if (root.trim() === this.root.trim()) this.#wrote();
  }

  get enabled(): boolean {
    return this.#enabled();
  }

  /** The sync root as stored (the empty text is the default root). */
  get root(): string {
    return this.#settings.s.tavroRoot;
  }

  get joined(): boolean {
    return this.#f.applied !== undefined;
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
    if (this.#f.applied || this.#f.joinStart) return;
    const records = this.#records.of(this.#library.text());
    this.#f.joinStart = { version: this.#library.version, records };
    this.#kept.loaded(records);
  }

  /** Before the library file is saved: the base it needs is kept first. */
  async #beforeLibrarySave(text: string): Promise<void> {
    // The text was taken just now: a write landing from here on is told to this save.
    this.#save = this.#kept.saving();
    const asked = { log: this.#f.applied, reads: this.#f.reads };
    // A load of the store's view saves the library: `applied` is set once the load has ended.
    await Promise.resolve();
    await this.#applier.loading;
    // A pass's save converts the whole library: in slices, so the page draws meanwhile.
    await this.#records.inSlices(text);
    // A text asked before a read was taken lacks what the read brought: what the log holds now
    // would count that as edits of the file, and a start after a kill would write them back.
    const later = this.#f.reads !== asked.reads && text !== this.#f.readText;
    // Saves run one at a time: the save's end tells the base for the same log.
    this.#saveLog = later ? asked.log : this.#f.applied;
    await this.#kept.beforeSave(this.#records.of(text), this.#saveLog);
  }

  /**
   * A step of a pass on the current folder, fixed now. A failure is shown from inside the step,
   * before any other step runs, and ends the pass.
   */
  #step<T>(name: string, root: string, step: () => Promise<T>): Promise<T> {
    const shown = async () => {
      try {
        return await step();
      } catch (e) {
        this.#passFailed(e);
        throw new PassEnded();
      }
    };
    return this.#steps.run(name, root, shown).then((r) => {
      if (r === SKIPPED) throw new FolderLeft(name);
      return r;
    });
  }

  #passFailed(e: unknown): void {
    this.failed(e);
    // A join that failed is tried again by itself, later each time: until it ends the page
    // writes nothing, whatever the user edits.
    if (!this.#f.applied) {
      this.#joinRetryMs = nextRetryMs(this.#joinRetryMs);
      this.#joinLater.set(this.#joinRetryMs, () => void this.run('retry'));
    }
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
      const hub = this.hubOn ? () => this.runHubRound() : undefined;
      const relay = this.relayUrl !== '' && reason !== 'relay-live' ? () => this.runRelayRound() : undefined;
      const rounds = queueRounds(this.#net, root, hub, relay);
      const joinedNow = !this.#f.applied;
      if (joinedNow) {
        // A folder that holds this device's history joins at once, whatever the network does; a
        // first meeting takes in what the hub and the relay hold before it writes.
        const join = (meetLater: boolean) =>
          this.#step('join', root, async () => {
            if ((await joinStore(this.#joinHost, root, meetLater)) === MEET_LATER) return MEET_LATER;
            // Edits made while the join ran go now, not after the rounds.
            const failed = await this.#writes.step(root);
            if (failed !== null) throw new Error(failed);
          });
        if ((await join(rounds.any)) === MEET_LATER) {
          await rounds.done;
          const failed = await rounds.hub;
          if (failed !== null) throw new Error(HUB_UNREACHABLE + errorText(failed));
          await join(false);
        }
        this.#hub.schedule(HUB_AFTER_JOIN_MS);
      }
      // Once joined a failed hub round only shows in its line.
      await rounds.done;
      const read = await this.#step('read', root, async () => {
        if (!(await this.#flushAndRead(root))) {
          this.state = 'idle';
          return false;
        }
        this.state = 'ok';
        this.lastAt = this.#now();
        this.#joinRetryMs = 0;
        this.#joinLater.clear();
        return true;
      });
      // The library changed during the read: the next pass writes the edit and reads again.
      if (!read) this.#rerun = true;
      else if (joinedNow || (this.relayUrl && !this.relayLive && this.#visible())) void this.live(true);
    } catch (e) {
      // The pass of a folder the user left ends; the next runs on the new folder.
      if (e instanceof FolderLeft) this.#rerun = true;
      else if (!(e instanceof PassEnded)) this.#passFailed(e);
    }
  }

  /** Writes pending edits, reads and applies; false when the library changed during the read. */
  async #flushAndRead(root: string): Promise<boolean> {
    // Taken before the write: an edit made while it waits is in neither the write nor `applied`,
    // and a read loaded over it would drop it.
    const version = this.#library.version;
    const failed = await this.#writes.step(root);
    if (failed !== null) throw new Error(failed);
    if (this.#library.version !== version) return false;
    const read = await this.#api.tavsyncRead(root, libraryDataset);
    if (this.#library.version !== version) return false;
    const applied = await this.#applier.apply(read, version);
    if (applied === STALE) return false;
    if (applied) {
      const failed = await this.#writes.step(root);
      if (failed !== null) throw new Error(failed);
    }
    return true;
  }

  // ---- flushing ----

  /** Writes pending local edits to the store after `delay` ms, replacing a pending flush. */
  schedule(delay = FLUSH_DELAY_MS): void {
    if (!this.enabled || !this.#f.applied) return;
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
    const failed = await this.#steps.once('flush', root, () => this.#writes.step(root));
    // A flush of a folder left writes nothing there: the join of the new folder writes the edits.
    return failed === SKIPPED ? null : failed;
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
    if (!this.#f.applied || this.#polling) return;
    const root = this.root;
    this.#polling = true;
    try {
      const sig = await this.#steps.run('poll', root, () => this.#api.tavsyncSig(root, libraryDataset));
      if (sig !== SKIPPED && sig !== this.#f.knownSig) void this.run('changed');
    } catch {
      // The next poll asks again.
    } finally {
      this.#polling = false;
    }
  }

  /** The page is going away: pending edits and rounds now. */
  async pushNow(): Promise<void> {
    if (!this.enabled || !this.#f.applied) return;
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
    const closing = this.#steps.leave('close', root, async (stalled) => (stalled ? null : this.#writes.step(root)));
    await closing.catch((e: unknown) => console.warn('flush failed', e));
  }

  // ---- another root ----

  /**
   * Moves the dataset to another sync root and joins there; fails when the move fails. The
   * stream stops before the move and opens on the new folder before anything else of it runs.
   * A round of the old folder under way ends first, so nothing it brings lands there after the
   * move; edits made meanwhile are written to the old folder and move with the log.
   */
  async changeRoot(next: string): Promise<void> {
    for (;;) {
      const from = this.root;
      const moved = await this.#net.leave('folder', from, () => this.#steps.leave('folder', from, (stalled) => changeFolder(this.#folder, from, next, stalled)));
      if (moved === SKIPPED) continue;
      if (moved) await this.run('root');
      return;
    }
  }

  // ---- the GitHub hub and the relay ----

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
    await this.#net.run('stream', root, () => this.#stream.set(root, on && this.relayUrl !== '' && this.joined));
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
