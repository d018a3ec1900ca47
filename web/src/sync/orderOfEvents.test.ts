// Every order of a small set of events, and many seeded random orders of longer runs, over the
// store model with two or three devices: edits, writes that land or fail, library saves, kills
// and restarts, folder changes, relay lines on the stream, relay and hub rounds, closes, a relay
// or a hub that stops answering and answers again. Every edit's write is issued within a second
// of its debounce, to the folder it was made in, unless a store write was held meanwhile or the
// page was killed; a close counts as the program's end, 10 s after it at the latest. Once
// quiet, every edit that nothing superseded is in every library, library file and current log
// alike (a join that wrote its library into a folder without logs writes its names too, and may
// land above a rename it never read); no edit reverts after a kill; no device writes to a folder
// it left; the built-in playlists are one copy, as the first device left them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryNode } from '../library/format';
import { LibraryStore, SAVE_DELAY_MS, type RemovedNode } from '../library/libraryStore.svelte';
import { defaultSettings, type Settings } from '../shell/settingsDefaults';
import { clip, libText, restoreTimersAndIds, useFakeTimersAndIds } from '../test/syncDevices';
import { SyncStoreModel, type LogLine, type ModelDevice } from '../test/syncStoreModel';
import { libraryDataset, libraryToRecords, recordsToLibrary, stableJson } from './records';
import { FLUSH_DELAY_MS, SyncClient, type SyncApi } from './syncClient.svelte';

const URL = 'https://relay.example/r';
const HUB = { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' };
const ROCK = 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE';
const ALT = 'PLkpn4UHlnIHnfh9Ye0ysC__1f29F2Bnv1';
// The pages' clock is the fake timers' clock: devices that start later plant later.
const now = () => Date.now();

type Way = 'relay' | 'hub' | 'both';
export type EventName =
  | 'edit'
  | 'land'
  | 'fail'
  | 'save'
  | 'kill'
  | 'folder'
  | 'back'
  | 'hang'
  | 'stream'
  | 'relay'
  | 'hub'
  | 'close'
  | 'start'
  | 'builtin'
  // The relay accepts and never answers (a round fails after the HTTP client's 20 s); the hub
  // never answers; both answer again; the stream says it lost the relay and tries again.
  | 'relayHangs'
  | 'hubHangs'
  | 'answers'
  | 'drop'
  // The window closes: the program ends once the page is done, or at the window's limit.
  | 'quit';

/** An edit's write is issued this long after the edit at the latest. */
const WRITE_BOUND_MS = FLUSH_DELAY_MS + 1_000;
/** The window waits this long for the page's close before the program ends. */
const CLOSE_LIMIT_MS = 10_000;
/** A request to a relay that does not answer fails after the HTTP client's timeout. */
const HTTP_TIMEOUT_MS = 20_000;
export interface Event {
  name: EventName | UndoEventName;
  dev: string;
}

interface Page {
  library: LibraryStore;
  client: SyncClient;
  closing?: Promise<void>;
}

/** A device: its files and settings outlive its pages; a kill ends a page's every command. */
class Device {
  page: Page | undefined;
  gen = 0;
  started = false;
  hold = false;
  held: { go: () => void; fail: () => void }[] = [];
  /** The names this device gave each record, in the order given. */
  named = new Map<string, string[]>();
  /**
   * The name lines its join wrote into a folder that held no log, by stamp: the library's own
   * names, which a rename elsewhere that this device had not read may land before.
   */
  joinNames = new Map<string, string>();
  added: string[] = [];
  folders = 0;
  /** The deletes of the open page that its toast can still undo, newest last. */
  undos: RemovedNode[][] = [];
  /** The records this device's undos put back, and those its deletes took out, for a kill to tell whether they were kept. */
  restored: string[] = [];
  removed: string[] = [];
  relayHangs = false;
  hubHangs = false;
  /** Rounds waiting for a relay or a hub that does not answer. */
  netHeld: (() => void)[] = [];
  /** Edits as made, each with the names given after it to the same node by the same page. */
  edits: { gen: number; at: number; root: string; names: string[]; joined: boolean; own: boolean }[] = [];
  /** Writes as issued. */
  writes: { gen: number; at: number; root: string; values: unknown[] }[] = [];
  /** When a store write was held (a slow or stalled store), and when it answered. */
  heldSpans: { from: number; to?: number }[] = [];
  /** When each page was killed (not closed). */
  killedAt = new Map<number, number>();
  readonly settings: { s: Settings };

  constructor(
    readonly d: ModelDevice,
    way: Way,
    readonly ordered = false,
  ) {
    this.settings = { s: { ...defaultSettings(), relay: { url: way === 'hub' ? '' : URL }, hub: way === 'relay' ? defaultSettings().hub : HUB } };
  }

  /** The device's door for one page: nothing of a killed page answers. */
  api(gen: number): SyncApi {
    const live = () => this.gen === gen;
    const never = new Promise<never>(() => undefined);
    const door = {} as Record<string, (...args: unknown[]) => Promise<unknown>>;
    // The program runs the store's commands one after another: one held holds those after it.
    let ordered: Promise<unknown> = Promise.resolve();
    for (const [name, fn] of Object.entries(this.d.api) as [string, (...args: unknown[]) => Promise<unknown>][]) {
      const inOrder = this.ordered && ['tavsyncRead', 'tavsyncWrite', 'tavsyncSig', 'tavsyncAdopt'].includes(name);
      door[name] = (...args: unknown[]) => {
        if (!inOrder) return call(...args);
        const answer = ordered.then(() => call(...args));
        ordered = answer.catch(() => undefined);
        return answer;
      };
      const call = async (...args: unknown[]) => {
        if (!live()) return never;
        if (name === 'tavsyncWrite') this.writes.push({ gen, at: now(), root: args[0] as string, values: (args[2] as { v?: unknown }[]).map((o) => o.v) });
        if (name === 'relayRound' && this.relayHangs) {
          await new Promise<void>((go, fail) => {
            const timeout = setTimeout(() => fail('network: operation timed out'), HTTP_TIMEOUT_MS);
            this.netHeld.push(() => (clearTimeout(timeout), go()));
          });
          if (!live()) return never;
        }
        if (name === 'tavsyncGh' && this.hubHangs) {
          await new Promise<void>((go) => this.netHeld.push(go));
          if (!live()) return never;
        }
        if (name === 'tavsyncWrite' && this.hold) {
          let ok = true;
          const span: { from: number; to?: number } = { from: now() };
          this.heldSpans.push(span);
          await new Promise<void>((go) => this.held.push({ go, fail: () => ((ok = false), go()) }));
          span.to = now();
          if (!live()) return never;
          if (!ok) throw 'write failed: no space left on device';
        }
        const whole = name === 'tavsyncWrite' && this.wholeJoin(args[0] as string, args[1] as string);
        const answer = await fn(...args);
        if (live() && whole) this.noteJoinNames(args[0] as string, args[1] as string, answer as number);
        return live() ? answer : never;
      };
    }
    return door as unknown as SyncApi;
  }

  /** Whether a write, as it is asked, is a join's into a folder that holds no log yet. */
  wholeJoin(root: string, ds: string): boolean {
    const joining = this.page?.client.trace.at(-1)?.startsWith('join ') ?? false;
    return joining && (this.d.model.folders.get(this.d.dir(root, ds))?.logs.size ?? 0) === 0;
  }

  noteJoinNames(root: string, ds: string, count: number): void {
    const lines = this.d.model.folders.get(this.d.dir(root, ds))?.logs.get(this.d.dev) ?? [];
    for (const l of lines.slice(lines.length - count)) if (l.f === 'name' && !this.named.has(l.r)) this.joinNames.set(l.t, l.r);
  }

  async open(): Promise<void> {
    this.undos = [];
    const gen = ++this.gen;
    const api = this.api(gen);
    const library = new LibraryStore(api as never, now);
    const client = new SyncClient({
      api,
      library,
      settings: this.settings,
      enabled: () => true,
      now,
      visible: () => true,
      listen: (event, handler) => this.d.listen(event, (payload) => void (this.gen === gen && handler(payload))),
    });
    await library.load();
    client.libraryLoaded();
    this.page = { library, client };
    this.started = true;
    void client.run('start');
  }

  /**
   * Killed: edits that neither the library file nor this device's log holds yet were never
   * kept (the page saves 500 ms after an edit), and nothing expects them.
   */
  kill(): void {
    const file = this.d.files.get('library.jsonl') ?? '';
    const logged = new Set<unknown>();
    for (const folder of this.d.model.folders.values()) for (const line of folder.logs.get(this.d.dev) ?? []) logged.add(line.v);
    const kept = (name: string) => file.includes(JSON.stringify(name)) || logged.has(name);
    for (const [id, names] of this.named) {
      while (names.length > 0 && !kept(names[names.length - 1])) names.pop();
      if (names.length === 0) this.named.delete(id);
    }
    this.added = this.added.filter(kept);
    this.d.failing.delete('tavsync_gh');
    this.gen++;
    this.page = undefined;
    this.held = [];
    this.d.stream = undefined;
  }

  /** The relay and the hub answer again: rounds waiting on them go on. */
  answers(): void {
    this.relayHangs = false;
    this.hubHangs = false;
    const held = this.netHeld;
    this.netHeld = [];
    for (const go of held) go();
  }

  /** Whether this device's log is in the folder its page syncs now. */
  ownLog(): boolean {
    return this.d.model.folders.get(this.d.dir(this.settings.s.tavroRoot, libraryDataset))?.logs.has(this.d.dev) ?? false;
  }

  release(fail = false): void {
    const held = this.held;
    this.held = [];
    for (const h of held) (fail ? h.fail : h.go)();
  }
}

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function allNodes(nodes: readonly LibraryNode[], out: LibraryNode[] = []): LibraryNode[] {
  for (const n of nodes) {
    out.push(n);
    if (n.kind === 'folder') allNodes(n.children, out);
  }
  return out;
}

/** Records as a library holds them, null fields left out. */
function view(text: string | undefined): string {
  const records = libraryToRecords(text ?? '');
  return stableJson(Object.fromEntries([...records].map(([k, f]) => [k, Object.fromEntries(Object.entries(f).filter(([, v]) => v !== null))])));
}

interface Setup {
  way: Way;
  devices: string[];
  /** Devices that start without a library file (the built-in playlists planted). */
  seededDevs?: string[];
  /** Devices whose first page opens only at a "start" event. */
  late?: string[];
  /** How many clips each library file starts with (2 when not given). */
  clips?: number;
  /** Devices whose GitHub rounds fail until their first restart (the hub set up before its token). */
  noTokenYet?: string[];
  /** The store's commands of a page run one after another, as the program runs them: one held holds the rest. */
  ordered?: boolean;
  /** Writes land at once instead of waiting for a "land" or "fail". */
  storeAnswers?: boolean;
}

class World {
  readonly model = new SyncStoreModel();
  readonly devs = new Map<string, Device>();
  serial = 0;
  /** What the first device did with the built-in playlists. */
  builtIns = new Map<string, 'renamed' | 'deleted'>();
  /** The record and new name (none: deleted) of each change of a built-in playlist. */
  builtInEdits = new Map<string, { dev: string; id: string; name?: string }>();
  /** Per record, the deletes of it not undone. */
  deleted = new Map<string, number>();
  /** Per record an undo put back, the names it had when deleted. */
  restoredNames = new Map<string, Set<string>>();

  constructor(readonly setup: Setup) {
    this.model.relay(URL);
    for (const name of setup.devices) {
      const dev = new Device(this.model.device(name, now), setup.way, setup.ordered);
      if (!setup.seededDevs?.includes(name)) dev.d.files.set('library.jsonl', libText(...Array.from({ length: setup.clips ?? 2 }, (_, i) => clip(`k${i + 1}`, `k${i + 1}`))));
      if (setup.noTokenYet?.includes(name)) dev.d.failing.set('tavsync_gh', 'GitHub 토큰이 없습니다');
      this.devs.set(name, dev);
    }
  }

  async begin(): Promise<void> {
    for (const [name, dev] of this.devs) if (!this.setup.late?.includes(name)) await dev.open();
    await vi.advanceTimersByTimeAsync(100);
    // From here a write waits for the event that lands it or fails it.
    if (!this.setup.storeAnswers) for (const dev of this.devs.values()) dev.hold = true;
  }

  async apply(e: Event, random: () => number): Promise<void> {
    if (isUndoEvent(e.name)) return this.applyUndoEvent(e.name, this.devs.get(e.dev)!, random);
    const dev = this.devs.get(e.dev)!;
    const page = dev.page;
    const k = ++this.serial;
    switch (e.name) {
      case 'edit': {
        if (!page || page.closing) break;
        const clips = allNodes(page.library.nodes).filter((n) => n.kind === 'clip');
        const made = { gen: dev.gen, at: now(), root: dev.settings.s.tavroRoot, names: [] as string[], joined: page.client.joined, own: dev.ownLog() };
        if (clips.length === 0 || random() < 0.3) {
          const name = `${e.dev}-folder-${k}`;
          page.library.addFolder(null, name);
          dev.added.push(name);
          made.names.push(name);
        } else {
          const node = clips[Math.floor(random() * clips.length)];
          const name = `${e.dev}-${k}`;
          page.library.rename(node.id, name);
          dev.named.set(node.id, [...(dev.named.get(node.id) ?? []), name]);
          // A later name of the node written in time carries this edit too.
          for (const earlier of dev.edits) if (earlier.gen === dev.gen && earlier.names.some((n) => dev.named.get(node.id)!.includes(n))) earlier.names.push(name);
          made.names.push(name);
        }
        dev.edits.push(made);
        page.client.schedule();
        break;
      }
      case 'builtin': {
        if (!page || page.closing) break;
        const nodes = allNodes(page.library.nodes);
        const rock = nodes.find((n) => n.kind === 'playlist' && n.listId === ROCK && n.name === 'Best of Classic Rock');
        const alt = nodes.find((n) => n.kind === 'playlist' && n.listId === ALT);
        if (rock && !this.builtIns.has(ROCK)) {
          page.library.rename(rock.id, `${e.dev} rock ${k}`);
          this.builtIns.set(ROCK, 'renamed');
          this.builtInEdits.set(ROCK, { dev: e.dev, id: rock.id, name: `${e.dev} rock ${k}` });
        } else if (alt && !this.builtIns.has(ALT)) {
          page.library.remove(alt.id);
          this.builtIns.set(ALT, 'deleted');
          this.builtInEdits.set(ALT, { dev: e.dev, id: alt.id });
        }
        page.client.schedule();
        break;
      }
      case 'land':
      case 'fail':
        dev.release(e.name === 'fail');
        break;
      case 'save':
        if (page) await page.library.flush();
        break;
      case 'kill':
        if (!dev.started) break;
        dev.killedAt.set(dev.gen, now());
        this.forgetUnkept(dev);
        this.forgetUnkeptUndos(dev);
        dev.kill();
        await dev.open();
        break;
      case 'start':
        if (!dev.started) await dev.open();
        break;
      case 'folder':
        if (page && !page.closing) void page.client.changeRoot(`/${e.dev}/f${++dev.folders}`).catch(() => undefined);
        break;
      case 'back': {
        // To the folder before this one (the first is the default, the empty text).
        const folders = ['', ...Array.from({ length: dev.folders }, (_, i) => `/${e.dev}/f${i + 1}`)];
        const at = folders.indexOf(dev.settings.s.tavroRoot);
        if (page && !page.closing && at > 0) void page.client.changeRoot(folders[at - 1]).catch(() => undefined);
        break;
      }
      case 'hang':
        // A write held past the time after which its folder counts as not answering.
        await vi.advanceTimersByTimeAsync(61_000);
        break;
      case 'stream':
        if (!dev.relayHangs) dev.d.streamTake(URL);
        break;
      case 'drop':
        // The stream could not reach the relay: it tries again, later each time.
        if (page && !page.closing) dev.d.emit('relay-stream', 0);
        break;
      case 'relayHangs':
        dev.relayHangs = true;
        break;
      case 'hubHangs':
        dev.hubHangs = true;
        break;
      case 'answers':
        dev.answers();
        break;
      case 'relay':
        if (page && !page.closing) void page.client.run('relay');
        break;
      case 'hub':
        if (page && !page.closing) void page.client.hubChanged();
        break;
      case 'close':
        if (page && !page.closing) {
          page.closing = (async () => {
            await page.library.flush();
            await page.client.flush();
            await page.client.pushNow();
          })();
        }
        break;
      case 'quit':
        if (page && !page.closing) {
          // As the window closes: the library's save, then the sync's; the program ends once
          // they are done, or at the window's limit, and nothing of the page answers after.
          const gen = dev.gen;
          const done = (async () => {
            await page.library.flush();
            await page.client.close();
          })();
          page.closing = Promise.race([done, new Promise<void>((end) => setTimeout(end, CLOSE_LIMIT_MS))]).then(() => {
            if (dev.gen !== gen) return;
            this.forgetUnkept(dev);
            dev.kill();
          });
        }
        break;
    }
  }

  /**
   * Whether `name` is what a device's join wrote into a folder without logs, its line above every
   * last name given, each of which was written: the join landed after renames it had not read, and
   * the field's last writer wins.
   */
  joinWon(id: string, name: string, last: ReadonlySet<string>, lines: readonly LogLine[]): boolean {
    const own = lines.filter((l) => l.r === id && l.f === 'name');
    const top = own.reduce<LogLine | undefined>((a, l) => (a === undefined || l.t > a.t ? l : a), undefined);
    if (top === undefined || top.v !== name) return false;
    const by = [...this.devs.values()].find((dev) => dev.joinNames.get(top.t) === id);
    return by !== undefined && !by.named.has(id) && [...last].every((n) => own.some((l) => l.v === n));
  }

  /** A change of a built-in playlist that neither the library file nor a log held dies with the page. */
  forgetUnkept(dev: Device): void {
    const file = dev.d.files.get('library.jsonl');
    const lines = [...this.model.folders.values()].flatMap((f) => f.logs.get(dev.d.dev) ?? []);
    for (const [list, edit] of this.builtInEdits) {
      if (edit.dev !== dev.d.dev) continue;
      // A deletion is kept by the file lacking the record, not its list: another device's copy of
      // the list may stand in the file.
      const kept =
        edit.name !== undefined
          ? (file?.includes(JSON.stringify(edit.name)) ?? false) || lines.some((l) => l.v === edit.name)
          : (file !== undefined && !file.includes(JSON.stringify(edit.id))) || lines.some((l) => l.r === edit.id && l.f === undefined);
      if (kept) continue;
      this.builtIns.delete(list);
      this.builtInEdits.delete(list);
    }
  }

  // ---- deletes and the toast's undo ----

  /** One clip deleted ("delete"), or three picked at once ("deletes"), or the newest undone ("undo"). */
  applyUndoEvent(name: UndoEventName, dev: Device, random: () => number): void {
    const page = dev.page;
    if (!page || page.closing) return;
    if (name === 'undo') {
      const removed = dev.undos.pop();
      if (!removed) return;
      const back = page.library.restoreRemoved(removed);
      expect(back, 'an undo puts back what the library lacks').toBeLessThanOrEqual(removed.length);
      for (const r of removed) {
        if (!page.library.find(r.node.id)) continue;
        this.deleted.set(r.node.id, (this.deleted.get(r.node.id) ?? 1) - 1);
        this.restoredNames.set(r.node.id, (this.restoredNames.get(r.node.id) ?? new Set()).add(r.node.name));
        dev.restored.push(r.node.id);
        // Undone: what a kill leaves of it is the undo's to tell.
        dev.removed = dev.removed.filter((id) => id !== r.node.id);
      }
    } else {
      const clips = allNodes(page.library.nodes).filter((n) => n.kind === 'clip');
      const picked: LibraryNode[] = [];
      for (let i = 0; i < (name === 'delete' ? 1 : 3) && clips.length > 0; i++) picked.push(...clips.splice(Math.floor(random() * clips.length), 1));
      if (picked.length === 0) return;
      page.library.snapshot('삭제 전');
      const removed = picked.map((n) => page.library.remove(n.id)!);
      for (const n of picked) this.deleted.set(n.id, (this.deleted.get(n.id) ?? 0) + 1);
      dev.removed.push(...picked.map((n) => n.id));
      dev.undos.push(removed);
    }
    page.client.schedule();
  }

  /** Records an undo put back that neither the library file nor a log held are gone with the page. */
  forgetUnkeptUndos(dev: Device): void {
    const file = dev.d.files.get('library.jsonl') ?? '';
    const lines = [...this.model.folders.values()].flatMap((f) => f.logs.get(dev.d.dev) ?? []);
    const lastRemoval = (id: string) => lines.reduce((t, l) => (l.r === id && l.f === undefined && l.t > t ? l.t : t), '');
    for (const id of dev.restored) {
      // With no removal in the log, a file without the record has the next start write one.
      const removal = lastRemoval(id);
      const kept = file.includes(JSON.stringify(id)) || (removal !== '' && lines.some((l) => l.r === id && l.f !== undefined && l.t > removal));
      if (!kept) this.deleted.set(id, (this.deleted.get(id) ?? 0) + 1);
    }
    for (const id of dev.removed) {
      const kept = !file.includes(JSON.stringify(id)) || lastRemoval(id) !== '';
      if (!kept) this.deleted.set(id, (this.deleted.get(id) ?? 1) - 1);
    }
    dev.restored = [];
    dev.removed = [];
  }

  /** Writes land, closed pages start again, and the app's polls and the streams run a while. */
  async quiet(): Promise<void> {
    for (const dev of this.devs.values()) {
      dev.hold = false;
      dev.release();
      dev.answers();
    }
    await vi.advanceTimersByTimeAsync(10);
    for (const dev of this.devs.values()) {
      // Closed pages start again; the token stored at last: the page starts again.
      const closing = dev.page?.closing;
      if (closing) await closing;
      if (!dev.started || !dev.page || closing || dev.d.failing.has('tavsync_gh')) {
        if (dev.page) dev.kill();
        await dev.open();
      }
    }
    // Past a relay retry's longest wait, and a GitHub round's due time.
    for (let i = 0; i < 12; i++) {
      await vi.advanceTimersByTimeAsync(6_000);
      for (const dev of this.devs.values()) void dev.page!.client.poll();
      this.model.announce(URL);
    }
    await vi.advanceTimersByTimeAsync(6_000);
  }

  /**
   * Every edit's write was issued within its bound, to the folder the edit was made in, unless a
   * store write was held meanwhile, the page was killed first, or the page had not joined a
   * folder without its log (a first meeting takes in what the transports hold first).
   */
  checkWritesInTime(): void {
    for (const dev of this.devs.values()) {
      for (const edit of dev.edits) {
        const by = edit.at + WRITE_BOUND_MS;
        const written = dev.writes.some((w) => w.gen === edit.gen && w.root.trim() === edit.root.trim() && w.at >= edit.at && w.at <= by && w.values.some((v) => edit.names.includes(v as string)));
        if (written) continue;
        const held = dev.heldSpans.some((h) => h.from <= by && (h.to ?? Infinity) >= edit.at);
        const killed = (dev.killedAt.get(edit.gen) ?? Infinity) <= by;
        if (held || killed || (!edit.joined && !edit.own)) continue;
        const late = dev.writes.find((w) => w.gen === edit.gen && w.values.some((v) => edit.names.includes(v as string)));
        const where = late ? `${late.at - edit.at} ms after it, to "${late.root}"` : 'never';
        expect.fail(`${dev.d.dev}: the edit "${edit.names[0]}" made at ${edit.at} in "${edit.root}" was written ${where}`);
      }
    }
  }

  check(): void {
    this.checkWritesInTime();
    const devs = [...this.devs.values()];
    const views = devs.map((dev) => view(dev.page!.library.text()));
    for (const [i, dev] of devs.entries()) {
      const page = dev.page!;
      expect(page.client.state, `${dev.d.dev}: state (${page.client.message})`).toBe('ok');
      expect(views[i], `${dev.d.dev}: library as on ${devs[0].d.dev}`).toBe(views[0]);
      expect(view(dev.d.files.get('library.jsonl')), `${dev.d.dev}: library file`).toBe(views[i]);
      const read = dev.d.read(dev.settings.s.tavroRoot, libraryDataset);
      expect(sameRecords(page.library.text(), read.records), `${dev.d.dev}: the current folder's log holds the library`).toBe(true);
    }
    const nodes = allNodes(devs[0].page!.library.nodes);
    const byId = new Map(nodes.map((n) => [n.id, n]));
    // A record's name is the last name some device gave it, never one its device replaced.
    const names = new Map<string, Set<string>>();
    for (const dev of devs) for (const [id, given] of dev.named) names.set(id, (names.get(id) ?? new Set()).add(given[given.length - 1]));
    const lines = [...(this.model.folders.get(devs[0].d.dir(devs[0].settings.s.tavroRoot, libraryDataset))?.logs.values() ?? [])].flat();
    for (const [id, last] of names) {
      const node = byId.get(id);
      if (node === undefined && (this.deleted.get(id) ?? 0) > 0) continue;
      for (const name of this.restoredNames.get(id) ?? []) last.add(name);
      // A late device's first join writes its library's copy of a record the store lacks.
      if (this.setup.late?.length && this.deleted.has(id)) last.add(id);
      const ok = node !== undefined && (last.has(node.name) || this.joinWon(id, node.name, last, lines));
      expect(ok, `record ${id}: "${node?.name}" is one of the last names given, ${[...last].join(', ')}`).toBe(true);
    }
    for (const dev of devs) for (const name of dev.added) expect(nodes.some((n) => n.name === name), `folder ${name} made on ${dev.d.dev}`).toBe(true);
    // What an undo put back is there, unless a delete not undone took it again; a delete not
    // undone holds, unless a device named the record meanwhile (a later name brings it back), an
    // undo put it back (it may land after that delete), or a first join wrote its library's copy.
    for (const id of this.restoredNames.keys()) {
      if ((this.deleted.get(id) ?? 0) === 0) expect(byId.has(id), `record ${id} put back by an undo`).toBe(true);
    }
    if (!this.setup.late?.length) {
      for (const [id, count] of this.deleted) {
        if (count > 0 && !names.has(id) && !this.restoredNames.has(id)) expect(byId.has(id), `record ${id} deleted and not undone`).toBe(false);
      }
    }
    // No device wrote to a folder after it left it, nor left one under an open stream.
    for (const dev of devs) {
      expect(dev.d.streamsAtAdopt, `${dev.d.dev}: folders left with the stream open on them`).toEqual([]);
      for (const left of dev.d.left) {
        const back = dev.d.arrived.find((a) => a.dir === left.dir && a.move > left.move);
        const late = this.model.appends.slice(left.at, back?.at).filter((a) => a.writer === dev.d.dev && a.dir === left.dir);
        expect(late, `${dev.d.dev} wrote to ${left.dir} after leaving it`).toEqual([]);
      }
    }
    // The built-in playlists: one copy each, as the first device left them.
    for (const list of [ROCK, ALT]) {
      const copies = nodes.filter((n) => n.kind === 'playlist' && n.listId === list);
      const done = this.builtIns.get(list);
      // Planted copies of a device that met another's library first never reach the store.
      const seededAll = this.setup.seededDevs?.length === this.setup.devices.length;
      const most = done === 'deleted' || !this.setup.seededDevs?.length ? 0 : 1;
      const least = seededAll ? most : 0;
      expect(copies.length, `copies of ${list} (${done ?? 'untouched'}): ${copies.map((n) => n.name).join(', ')}`).toBeLessThanOrEqual(most);
      expect(copies.length, `copies of ${list} (${done ?? 'untouched'})`).toBeGreaterThanOrEqual(least);
      if (done === 'renamed') expect(copies[0].name).not.toBe('Best of Classic Rock');
    }
  }
}

/** Whether a library holds what the store's records hold, as a library loads them. */
function sameRecords(library: string, store: Record<string, Record<string, unknown>>): boolean {
  const merged = new LibraryStore({ storeWrite: async () => null } as never, now);
  merged.loadText(recordsToLibrary(store), false);
  return view(merged.text()) === view(library);
}

/** Runs the events with `gap` ms between them (random up to 700 ms when not given). */
async function runOrder(setup: Setup, events: readonly Event[], random: () => number, gap?: number): Promise<void> {
  const world = new World(setup);
  await world.begin();
  for (const e of events) {
    await world.apply(e, random);
    // Past a flush's delay, short of a library save's.
    await vi.advanceTimersByTimeAsync(gap ?? Math.floor(random() * 700));
  }
  await world.quiet();
  try {
    world.check();
  } catch (e) {
    if (process.env.ORDER_DEBUG) {
      for (const dev of world.devs.values()) {
        console.log(dev.d.dev, JSON.stringify(allNodes(dev.page!.library.nodes).map((n) => [n.id.slice(-3), n.name, n.kind === 'playlist' ? n.addedAt : ''])));
        console.log(dev.d.dev, 'trace', dev.page!.client.trace.slice(-30).join(' | '));
      }
      for (const [dir, f] of world.model.folders) for (const [dev, lines] of f.logs) console.log(dir, dev, JSON.stringify(lines.map((l) => [l.r.slice(-3), l.f ?? '*', l.f === 'name' || l.f === undefined ? l.v : '', l.t.slice(13)])));
    }
    throw e;
  }
}

function permutations<T>(xs: readonly T[]): T[][] {
  if (xs.length <= 1) return [xs.slice()];
  const out: T[][] = [];
  xs.forEach((x, i) => {
    for (const rest of permutations([...xs.slice(0, i), ...xs.slice(i + 1)])) out.push([x, ...rest]);
  });
  return out;
}

const ev = (spec: string): Event[] =>
  spec.split(' ').map((s) => {
    const [name, dev] = s.split('@');
    return { name: name as EventName, dev };
  });

beforeEach(() => {
  useFakeTimersAndIds();
  vi.setSystemTime(1_700_000_000_000);
});

afterEach(restoreTimersAndIds);

async function tryOrder(label: string, setup: Setup, events: readonly Event[], seed: number, gap?: number): Promise<void> {
  try {
    await runOrder(setup, events, seeded(seed), gap);
  } catch (e) {
    const order = events.map((x) => `${x.name}@${x.dev}`).join(' ');
    throw new Error(`${label}: seed ${seed}, order "${order}": ${(e as Error).message}`);
  }
}

describe('every order of a few events', () => {
  it.each<[string, Setup, string, number?]>([
    ['a first session whose write had not landed', { way: 'relay', devices: ['a', 'b'], seededDevs: ['a', 'b'] }, 'edit@a save@a kill@a land@a edit@b'],
    ['a kill after a write lands', { way: 'relay', devices: ['a', 'b'] }, 'edit@a edit@a save@a land@a kill@a'],
    ['a folder change under the stream', { way: 'relay', devices: ['a', 'b'] }, 'edit@b relay@b folder@a stream@a edit@a'],
    ['the built-ins as the first device left them', { way: 'relay', devices: ['a', 'b'], seededDevs: ['a', 'b'], late: ['b'] }, 'builtin@a builtin@a start@b kill@b relay@a'],
    ['the built-ins through a hub set up before its token', { way: 'hub', devices: ['a', 'b'], seededDevs: ['a', 'b'], late: ['b'], noTokenYet: ['b'] }, 'builtin@a land@a hub@a start@b kill@b'],
    ['a join through the relay alone', { way: 'relay', devices: ['a', 'b'], seededDevs: ['b'], late: ['a', 'b'] }, 'start@a land@a start@b land@b stream@b'],
    ['a join that lands after a rename it never read', { way: 'relay', devices: ['a', 'b'], late: ['b'] }, 'start@b edit@a edit@a land@a land@b'],
    ['a close and a folder change', { way: 'both', devices: ['a', 'b'] }, 'edit@a close@a folder@b fail@a hub@a'],
    ['a folder left while its write hangs, and come back to', { way: 'relay', devices: ['a', 'b'], ordered: true }, 'edit@a hang@a folder@a back@a land@a'],
    // Edits are written whatever the transports do.
    // The store answers at once; the rounds that writes ask for come 1 s (relay) or 5 s (hub) later.
    ['edits 2 s apart while the relay does not answer', { way: 'relay', devices: ['a', 'b'], storeAnswers: true }, 'relayHangs@a edit@a edit@a edit@b', 2_000],
    ['edits while the hub does not answer', { way: 'hub', devices: ['a', 'b'], storeAnswers: true }, 'hubHangs@a edit@a edit@a edit@b', 6_000],
    ['a session that starts while the hub does not answer', { way: 'hub', devices: ['a', 'b'], storeAnswers: true }, 'hubHangs@a kill@a edit@a answers@a', 2_000],
    ['edits while the stream fails and tries again', { way: 'relay', devices: ['a', 'b'], storeAnswers: true }, 'relayHangs@a drop@a edit@a edit@a', 2_000],
    ['a close 1 s after an edit while the relay does not answer', { way: 'relay', devices: ['a', 'b'], storeAnswers: true }, 'relayHangs@a edit@a edit@a quit@a edit@b', 1_000],
    ['a close after edits while the hub does not answer', { way: 'hub', devices: ['a', 'b'], storeAnswers: true }, 'hubHangs@a edit@a edit@a quit@a edit@b', 6_000],
    ['a folder change after edits while the relay does not answer', { way: 'relay', devices: ['a', 'b'], storeAnswers: true }, 'relayHangs@a edit@a edit@a folder@a', 2_000],
  ])('%s', async (label, setup, spec, gap = 400) => {
    for (const order of permutations(ev(spec))) await tryOrder(label, setup, order, 1, gap);
  }, 120_000 * Math.max(1, (SEEDS * RUN_LENGTH) / (25 * 24)));
});

// More or longer runs on demand: ORDER_SEEDS=400 ORDER_FIRST=26 ORDER_LENGTH=60 ORDER_ALL=1.
const SEEDS = Number(process.env.ORDER_SEEDS ?? 25);
const SEED_FIRST = Number(process.env.ORDER_FIRST ?? 1);
const RUN_LENGTH = Number(process.env.ORDER_LENGTH ?? 24);
// ORDER_ALL=1: every failing seed is listed, not only the first.
const KEEP_GOING = process.env.ORDER_ALL === '1';

const LONG_RUNS: [string, EventName[], boolean][] = [
  ['', ['edit', 'edit', 'edit', 'land', 'land', 'fail', 'save', 'kill', 'folder', 'stream', 'stream', 'relay', 'hub', 'close', 'builtin', 'start'], false],
  // Folders left and come back to, and writes that hang until their folder counts as not answering.
  [', folders left and back, writes that hang', ['edit', 'edit', 'edit', 'land', 'land', 'fail', 'save', 'kill', 'folder', 'back', 'back', 'hang', 'stream', 'relay', 'hub', 'close', 'start'], true],
  // A relay or a hub that stops answering and answers again, the stream trying meanwhile.
  [', transports that stop answering', ['edit', 'edit', 'edit', 'land', 'land', 'save', 'kill', 'folder', 'stream', 'relay', 'hub', 'quit', 'start', 'relayHangs', 'hubHangs', 'answers', 'drop'], false],
];

/** The seeded random run `seed` of `length` events from `names`, with `count` devices. */
function seededRun(way: Way, count: number, seed: number, length: number, names: readonly Event['name'][], ordered: boolean): Promise<void> {
  const devices = ['a', 'b', 'c'].slice(0, count);
  const random = seeded(seed * 7919);
  const events: Event[] = Array.from({ length }, () => {
    const name = names[Math.floor(random() * names.length)];
    // The first device is the one that changes the built-in playlists.
    return { name, dev: name === 'builtin' ? 'a' : devices[Math.floor(random() * count)] };
  });
  const seededDevs = random() < 0.5 ? devices : [];
  return tryOrder(`${way}`, { way, devices, seededDevs, late: devices.slice(1).filter(() => random() < 0.5), ordered }, events, seed);
}

describe.each(LONG_RUNS)('seeded random orders of longer runs%s', (_mix, names, ordered) => {
  it.each<[Way, number]>([
    ['relay', 2],
    ['hub', 2],
    ['both', 3],
  ])('through the %s, %i devices', async (way, count) => {
    const failed: string[] = [];
    for (let seed = SEED_FIRST; seed < SEED_FIRST + SEEDS; seed++) {
      const run = seededRun(way, count, seed, RUN_LENGTH, names, ordered);
      if (!KEEP_GOING) await run;
      else await run.catch((e: Error) => failed.push(e.message));
    }
    expect(failed).toEqual([]);
  }, 120_000 * Math.max(1, (SEEDS * RUN_LENGTH) / (25 * 24)));
});

describe('seeded runs kept for what they found', () => {
  it.each<[string, Way, number, number, number, number]>([
    // The first device's deletion of a built-in was saved while another device's copy of it stood
    // in its library, then it was killed: the deletion holds.
    ['a deletion saved beside another copy of its list', 'relay', 2, 86, 40, 0],
    // A top-level folder's write landed before the library file held it, then a kill: the next
    // start did not write a delete of the folder.
    ['a folder written before its save, then a kill', 'relay', 2, 123, 24, 2],
    // A write held past the stall time had its step abandoned by a folder change and landed after
    // the pass's relay round: its own round still carried it up.
    ['a write abandoned by a folder change, landing after the round', 'relay', 2, 317, 24, 1],
  ])('%s', async (_label, way, count, seed, length, mix) => {
    await seededRun(way, count, seed, length, LONG_RUNS[mix][1], LONG_RUNS[mix][2]);
  });
});

// ---- deletes and the toast's undo ----

type UndoEventName = 'delete' | 'deletes' | 'undo';

function isUndoEvent(name: string): name is UndoEventName {
  return name === 'delete' || name === 'deletes' || name === 'undo';
}

describe('every order of a delete, its undo and an edit elsewhere', () => {
  it.each<[string, Setup, string, string]>([
    ['one clip deleted and undone, another device renaming', { way: 'relay', devices: ['a', 'b'] }, 'delete@a', 'land@a edit@b land@b stream@a undo@a'],
    ['three clips deleted at once and undone, another device renaming', { way: 'relay', devices: ['a', 'b'], clips: 4 }, 'deletes@a', 'land@a edit@b land@b stream@a undo@a'],
    ['an undo, the other device deleting too', { way: 'relay', devices: ['a', 'b'] }, 'delete@a', 'land@a delete@b land@b stream@a undo@a'],
  ])('%s', async (label, setup, first, rest) => {
    // The delete first, the rest in every order, each past a relay round after a write: a
    // stream event then brings the other device's edit. Seed 3 has the other device edit a
    // record the delete left.
    for (const order of permutations(ev(rest))) await tryOrder(label, setup, [...ev(first), ...order], 3, 1_100);
  }, 120_000);
});

describe('a delete undone beside a write that waits', () => {
  it.each<[string, string, number]>([
    // A start with an edit the log lacks; its join's write fails; the delete goes with the join's
    // next write and is undone before that write lands: the undo stays.
    ['a join carrying the delete', 'edit@b kill@b fail@b delete@b save@b save@b save@b undo@b land@b', 700],
    ['a join carrying the delete, landing at the end', 'edit@b kill@b fail@b delete@b save@b save@b save@b undo@b', 700],
    // The delete saved, its write waiting, the undo not saved: the kill loses the undo.
    ['a kill before the undo is saved', 'delete@b save@b undo@b kill@b', 400],
  ])('%s', async (label, spec, gap) => {
    for (const seed of [1, 2, 3]) await tryOrder(label, { way: 'relay', devices: ['a', 'b'] }, ev(spec), seed, gap);
  });
});

describe('seeded random orders of longer runs, with deletes undone', () => {
  const names: Event['name'][] = ['edit', 'edit', 'land', 'land', 'fail', 'save', 'kill', 'stream', 'relay', 'hub', 'close', 'delete', 'deletes', 'undo', 'undo'];
  it.each<[Way, number]>([
    ['relay', 2],
    ['both', 3],
  ])('through the %s, %i devices', async (way, count) => {
    for (let seed = SEED_FIRST; seed < SEED_FIRST + SEEDS; seed++) await seededRun(way, count, seed, RUN_LENGTH, names, false);
  }, 120_000 * Math.max(1, (SEEDS * RUN_LENGTH) / (25 * 24)));
});
