// An in-memory model of the sync store commands for controller tests: device logs per root and
// dataset, stamped by a hybrid clock per device, merged last writer wins per field, a whole-record
// line hiding a record until a newer field line. Each device gets its own door (`api`) with its
// own store files; all devices share the roots, as devices sharing a synced folder do. A relay
// passes log lines by sequence number; a device's stream takes them when the test announces them,
// and opens again when the test says so, from the cursor saved at that moment.
//
// The clock follows the command layer's rule: every valid stamp read lifts a device's clock
// whatever its lead, and so does the greatest stamp of its own log, so its own stamps strictly
// increase across restarts; a stamp with a field out of range, or more than 100 years past the
// device's wall clock (read as at least 2023-01-01, as a clock reset to an epoch is), is a bad
// line, neither merged nor followed. A write whose stamps would be bad lines is refused.

import type { DatasetRead, FileStat, HubSyncResult, OpIn, RelayRoundResult } from '../shell/commandTypes';
import { libraryDataset, stableJson } from '../sync/records';

export interface LogLine {
  r: string;
  f?: string;
  v: unknown;
  t: string;
}

type Command =
  | 'tavsync_read'
  | 'tavsync_write'
  | 'tavsync_sig'
  | 'tavsync_adopt'
  | 'tavsync_gh'
  | 'relay_round'
  | 'relay_stream_start'
  | 'relay_stream_stop'
  | 'store_read'
  | 'store_write'
  | 'store_delete';

/** One relay server: every pushed line once, by sequence number, under an epoch. */
export class RelayModel {
  epoch = 'epoch-1';
  ops: { seq: number; dev: string; line: LogLine }[] = [];
  /** Lines below this sequence number are gone: a pull from before it is told so. */
  oldest = 1;
  /** Stopped or unreachable: rounds fail and streams deliver nothing. */
  down = false;
  #seq = 0;

  add(dev: string, line: LogLine): void {
    if (this.ops.some((o) => o.dev === dev && o.line.t === line.t)) return;
    this.ops.push({ seq: ++this.#seq, dev, line });
  }

  /** A new store: nothing held, a new epoch, numbers from 1 again. */
  reset(): void {
    this.ops = [];
    this.oldest = 1;
    this.#seq = 0;
    this.epoch = `${this.epoch}+`;
  }
}

interface RelayState {
  epoch: string;
  acked: string;
  cursor: number;
}

interface Folder {
  logs: Map<string, LogLine[]>;
  /** Bumped per append: the model's file time. */
  times: Map<string, number>;
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

const STAMP = /^(\d{15})-(\d{6})-([A-Za-z0-9_.-]+)$/;
const CENTURY_MS = 100 * 365.25 * 24 * 3600 * 1000;
/** 2023-01-01T00:00:00Z: a wall clock reading earlier was reset, and judges as if it read this. */
const EARLIEST_WALL_CLOCK_MS = 1_672_531_200_000;

/** The parts of a stamp that is good at wall clock `now`; undefined for a bad line's stamp. */
export function stampParts(t: string, now: number): { ms: number; count: number } | undefined {
  const m = STAMP.exec(t);
  if (!m) return undefined;
  const ms = Number(m[1]);
  if (ms > Math.max(now, EARLIEST_WALL_CLOCK_MS) + CENTURY_MS) return undefined;
  return { ms, count: Number(m[2]) };
}

/** What was appended where, and by which device's command: a test checks no device writes to a folder it left. */
export interface Append {
  dir: string;
  writer: string;
  lines: number;
}

export class SyncStoreModel {
  readonly folders = new Map<string, Folder>();
  /** Log paths ("<dir>/log/<dev>.jsonl") that are folders: appending to them fails. */
  readonly blocked = new Set<string>();
  /** Library files outside the store, for the older file mode. */
  readonly disk = new Map<string, string>();
  /** GitHub hub folders ("owner/repo@branch:dir/ds"): each device's log as last mirrored. */
  readonly hubs = new Map<string, Map<string, LogLine[]>>();
  readonly relays = new Map<string, RelayModel>();
  readonly devices: ModelDevice[] = [];
  readonly appends: Append[] = [];
  #tick = 0;

  device(dev: string, now: () => number = () => 1_700_000_000_000): ModelDevice {
    const d = new ModelDevice(this, dev, now);
    this.devices.push(d);
    return d;
  }

  relay(url: string): RelayModel {
    let r = this.relays.get(url);
    if (!r) this.relays.set(url, (r = new RelayModel()));
    return r;
  }

  /** Every device streaming from the relay takes what it holds and is told when lines came. */
  announce(url: string): void {
    for (const d of this.devices) d.streamTake(url);
  }

  /** Every device's stream from the relay opens again, as after a loss. */
  reopenStreams(url: string): void {
    for (const d of this.devices) d.streamReopen(url);
  }

  folder(dir: string): Folder {
    let f = this.folders.get(dir);
    if (!f) {
      f = { logs: new Map(), times: new Map() };
      this.folders.set(dir, f);
    }
    return f;
  }

  append(dir: string, dev: string, lines: readonly LogLine[], writer = dev): void {
    const path = `${dir}/log/${dev}.jsonl`;
    if (this.blocked.has(path)) throw `Is a directory (os error 21)`;
    if (lines.length > 0) this.appends.push({ dir, writer, lines: lines.length });
    const f = this.folder(dir);
    f.logs.set(dev, [...(f.logs.get(dev) ?? []), ...lines]);
    f.times.set(dev, ++this.#tick);
  }

  files(dir: string): string[] {
    return [...(this.folders.get(dir)?.logs.keys() ?? [])].map((d) => `${d}.jsonl`).sort();
  }

  /** The devices whose lines a folder's logs hold, by the stamps' device part. */
  writersIn(dir: string): string[] {
    const out = new Set<string>();
    for (const lines of this.folders.get(dir)?.logs.values() ?? []) {
      for (const l of lines) {
        const m = STAMP.exec(l.t);
        if (m) out.add(m[3]);
      }
    }
    return [...out];
  }

  sig(dir: string): string {
    const f = this.folders.get(dir);
    if (!f) return '';
    return this.files(dir)
      .map((name) => {
        const dev = name.slice(0, -'.jsonl'.length);
        return `${name}:${f.logs.get(dev)!.length}:${f.times.get(dev)};`;
      })
      .join('');
  }

  /** The merged live records of a dataset folder, as a device with wall clock `now` reads them. */
  merged(dir: string, now = Number.MAX_SAFE_INTEGER / 2): DatasetRead['records'] {
    type Merged = { field?: string; whole?: string; fields: Map<string, { t: string; v: unknown }> };
    const byKey = new Map<string, Merged>();
    for (const lines of this.folders.get(dir)?.logs.values() ?? []) {
      for (const l of lines) {
        if (!stampParts(l.t, now)) continue;
        let m = byKey.get(l.r);
        if (!m) byKey.set(l.r, (m = { fields: new Map() }));
        if (l.f === undefined) {
          if (m.whole === undefined || l.t > m.whole) m.whole = l.t;
          continue;
        }
        if (m.field === undefined || l.t > m.field) m.field = l.t;
        const had = m.fields.get(l.f);
        if (!had || l.t > had.t || (l.t === had.t && stableJson(l.v) > stableJson(had.v))) m.fields.set(l.f, { t: l.t, v: l.v });
      }
    }
    const out: DatasetRead['records'] = {};
    for (const key of [...byKey.keys()].sort()) {
      const m = byKey.get(key)!;
      if (m.field === undefined || (m.whole !== undefined && m.whole >= m.field)) continue;
      const fields: Record<string, unknown> = {};
      for (const name of [...m.fields.keys()].sort()) {
        const v = m.fields.get(name)!.v;
        if (v !== null) fields[name] = v;
      }
      out[key] = fields;
    }
    return out;
  }

  /** The greatest good stamp of a folder's logs, or of one device's log. */
  greatest(dir: string, now: number, dev?: string): string | undefined {
    let g: string | undefined;
    const logs = this.folders.get(dir)?.logs;
    const all = dev === undefined ? [...(logs?.values() ?? [])] : [logs?.get(dev) ?? []];
    for (const lines of all) for (const l of lines) if (stampParts(l.t, now) && (g === undefined || l.t > g)) g = l.t;
    return g;
  }

  /** Bad lines of a folder's logs. */
  bad(dir: string, now: number): number {
    let n = 0;
    for (const lines of this.folders.get(dir)?.logs.values() ?? []) for (const l of lines) if (!stampParts(l.t, now)) n++;
    return n;
  }
}

export class ModelDevice {
  readonly files = new Map<string, string>();
  readonly calls: { name: Command; args: unknown }[] = [];
  /** A command that fails with the given text while it is set. */
  readonly failing = new Map<Command, string>();
  /** Awaited before a command answers, so a test can act while it is in flight. */
  gate: ((name: Command) => Promise<void> | void) | undefined;
  /** Relay client state per relay address. */
  readonly relayStates = new Map<string, RelayState>();
  /** The relay stream this device holds open, and the epoch and cursor it was opened from. */
  stream: { root: string; ds: string; url: string; epoch: string; since: number } | undefined;
  readonly listeners = new Map<string, ((payload: unknown) => void)[]>();
  /** Ids this data folder held before `dev`, oldest first. */
  readonly prev: string[] = [];
  /** The data folder's name: it stays when the device takes a new id. */
  readonly home: string;
  /** Folders adopted away from while this device's stream was still open on them. */
  readonly streamsAtAdopt: string[] = [];
  /** Dataset folders this device adopted away from, and how many appends the model held then. */
  readonly left: { dir: string; at: number; move: number }[] = [];
  /** Dataset folders this device adopted into, and how many appends the model held then. */
  readonly arrived: { dir: string; at: number; move: number }[] = [];
  #ms = 0;
  #count = 0;

  constructor(
    readonly model: SyncStoreModel,
    public dev: string,
    readonly now: () => number,
  ) {
    this.home = dev;
  }

  /** The data folder moved to another machine: the same files under a new device id. */
  takeNewId(dev: string): void {
    this.prev.push(this.dev);
    this.dev = dev;
    this.relayStates.clear();
  }

  /** The root text as the store resolves it: the empty text is this device's own folder. */
  resolve(root: string): string {
    const t = root.trim();
    if (t === '') return `/data/${this.home}/tavro-data`;
    if (!t.startsWith('/')) throw '절대 경로(또는 ~/…)를 입력하세요';
    return t.replace(/\/+$/, '');
  }

  dir(root: string, ds: string): string {
    return `${this.resolve(root)}/${ds}`;
  }

  #stamp(dir: string): string {
    // The own log's greatest stamp lifts the clock: stamps keep rising across restarts.
    this.#receive(this.model.greatest(dir, this.now(), this.dev));
    const now = this.now();
    if (now > this.#ms) {
      this.#ms = now;
      this.#count = 0;
    } else this.#count++;
    return `${pad(this.#ms, 15)}-${pad(this.#count, 6)}-${this.dev}`;
  }

  #receive(stamp: string | undefined): void {
    const parts = stamp === undefined ? undefined : stampParts(stamp, this.now());
    if (!parts) return;
    const { ms, count } = parts;
    if (ms > this.#ms || (ms === this.#ms && count > this.#count)) {
      this.#ms = ms;
      this.#count = count;
    }
  }

  async #call<T>(name: Command, args: unknown, run: () => T): Promise<T> {
    this.calls.push({ name, args });
    await this.gate?.(name);
    const failure = this.failing.get(name);
    if (failure !== undefined) throw failure;
    return run();
  }

  callsOf(name: Command): unknown[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** Writes operations as this device would, outside any controller. */
  write(root: string, ds: string, ops: readonly OpIn[]): number {
    if (ops.length === 0) return 0;
    const lines: LogLine[] = [];
    const dir = this.dir(root, ds);
    const [ms, count] = [this.#ms, this.#count];
    for (const op of ops) {
      if (op.r === '' || op.f === '') continue;
      const t = this.#stamp(dir);
      if (!stampParts(t, this.now())) {
        // Past the ceiling: refused whole, nothing stamped.
        [this.#ms, this.#count] = [ms, count];
        throw "clock at its limit: the edit would be stamped a century past this device's clock";
      }
      lines.push(typeof op.f === 'string' ? { r: op.r, f: op.f, v: op.v, t } : { r: op.r, v: null, t });
    }
    this.model.append(dir, this.dev, lines);
    return lines.length;
  }

  read(root: string, ds: string): DatasetRead {
    const dir = this.dir(root, ds);
    const sig = this.model.sig(dir);
    const files = this.model.files(dir);
    const now = this.now();
    this.#receive(this.model.greatest(dir, now));
    const own = files.includes(`${this.dev}.jsonl`);
    const devices = this.model.writersIn(dir);
    if (own && !devices.includes(this.dev)) devices.push(this.dev);
    devices.sort();
    return { records: this.model.merged(dir, now), bad: this.model.bad(dir, now), files, skipped: [], own, dev: this.dev, dir, sig, prev: [...this.prev], devices };
  }

  /** Whether this device left `dir` and has not come back to it since. */
  hasLeft(dir: string): boolean {
    const left = this.left.filter((l) => l.dir === dir).at(-1);
    return left !== undefined && !this.arrived.some((a) => a.dir === dir && a.move > left.move);
  }

  adopt(from: string, to: string, ds: string): number {
    const oldDir = this.dir(from, ds);
    const newDir = this.dir(to, ds);
    if (oldDir === newDir) return 0;
    const first = this.model.appends.length;
    let count = 0;
    for (const [dev, lines] of this.model.folders.get(oldDir)?.logs ?? []) {
      const there = this.model.folders.get(newDir)?.logs.get(dev);
      if (!there) {
        this.model.append(newDir, dev, lines, this.dev);
        count++;
      } else if (dev === this.dev) {
        this.model.append(newDir, dev, lines, this.dev);
        count++;
      }
    }
    const move = this.left.length + 1;
    this.left.push({ dir: oldDir, at: this.model.appends.length, move });
    this.arrived.push({ dir: newDir, at: first, move });
    // A stream opened on the folder left writes into it no more; the page should have stopped it.
    if (this.stream && this.dir(this.stream.root, this.stream.ds) === oldDir) this.streamsAtAdopt.push(oldDir);

    return count;
  }

  /**
   * A GitHub round: this device's own log goes up, every other device's log comes down merged
   * line by line with the local copy (device logs are append-only).
   */
  mirror(root: string, ds: string, key: string): HubSyncResult {
    const dir = this.dir(root, ds);
    let hub = this.model.hubs.get(key);
    if (!hub) this.model.hubs.set(key, (hub = new Map()));
    const local = this.model.folder(dir).logs;
    const result = { up: 0, down: 0, files: 0, retry: 0 };
    const names = new Set([...hub.keys(), ...local.keys()]);
    result.files = names.size;
    for (const dev of names) {
      const mine = local.get(dev) ?? [];
      const theirs = hub.get(dev) ?? [];
      if (dev === this.dev) {
        if (mine.length !== theirs.length) {
          hub.set(dev, [...mine]);
          result.up++;
        }
        continue;
      }
      const seen = new Set(mine.map((l) => stableJson(l)));
      const missing = theirs.filter((l) => !seen.has(stableJson(l)));
      if (missing.length > 0) {
        this.model.append(dir, dev, missing, this.dev);
        result.down++;
      }
      if ((local.get(dev) ?? []).length !== theirs.length) {
        hub.set(dev, [...(local.get(dev) ?? [])]);
        result.up++;
      }
    }
    return result;
  }

  /** The relay state of one address and folder: what the cursor counts is what that folder holds. */
  #relayState(url: string, root: string, ds: string): RelayState {
    const key = `${url}\n${this.dir(root, ds)}`;
    let st = this.relayStates.get(key);
    if (!st) this.relayStates.set(key, (st = { epoch: '', acked: '', cursor: 0 }));
    return st;
  }

  /** The relay state of an address for a folder (the default one unless named). */
  relayStateAt(url: string, root = '', ds = libraryDataset): RelayState | undefined {
    return this.relayStates.get(`${url}\n${this.dir(root, ds)}`);
  }

  /** Appends the relay's lines after `since` of other devices this device lacks; answers the count. */
  #take(root: string, ds: string, relay: RelayModel, st: RelayState): number {
    let appended = 0;
    for (const op of relay.ops) {
      if (op.seq <= st.cursor) continue;
      st.cursor = op.seq;
      appended += this.#apply(root, ds, op);
    }
    return appended;
  }

  #apply(root: string, ds: string, op: RelayModel['ops'][number]): number {
    if (op.dev === this.dev) return 0;
    const dir = this.dir(root, ds);
    const have = this.model.folders.get(dir)?.logs.get(op.dev) ?? [];
    if (have.some((l) => l.t === op.line.t)) return 0;
    this.model.append(dir, op.dev, [op.line], this.dev);
    return 1;
  }

  /** The stream's request as it would go out now: from the saved cursor, under its epoch. */
  #openStream(s: NonNullable<ModelDevice['stream']>): void {
    const st = this.#relayState(s.url, s.root, s.ds);
    s.epoch = st.epoch;
    s.since = st.cursor;
  }

  relayRound(root: string, ds: string, url: string): RelayRoundResult {
    const relay = this.model.relays.get(url);
    if (!relay || relay.down) throw '중계에 닿지 못함: Could not connect to server';
    const st = this.#relayState(url, root, ds);
    if (st.epoch !== '' && st.epoch !== relay.epoch) {
      st.acked = '';
      st.cursor = 0;
    }
    st.epoch = relay.epoch;
    let up = 0;
    const logs = this.model.folders.get(this.dir(root, ds))?.logs;
    // An ack past the ceiling (the clock set back since) may sort above own lines written since:
    // what the relay acknowledges of the lines offered counts, so a round after that pushes
    // nothing and every later line goes out.
    if (st.acked !== '' && !stampParts(st.acked, this.now())) st.acked = '';
    const acked = st.acked;
    for (const line of logs?.get(this.dev) ?? []) {
      if (line.t <= acked || !stampParts(line.t, this.now())) continue;
      relay.add(this.dev, line);
      if (line.t > st.acked) st.acked = line.t;
      up++;
    }
    // The lines an earlier id wrote here that the relay never got.
    for (const id of this.prev) {
      for (const line of logs?.get(id) ?? []) {
        if (relay.ops.some((o) => o.dev === id && o.line.t === line.t)) continue;
        relay.add(id, line);
        up++;
      }
    }
    let gap = false;
    if (st.cursor < relay.oldest - 1) {
      st.cursor = relay.oldest - 1;
      gap = true;
    }
    const down = this.#take(root, ds, relay, st);
    // A stream opened from the old store's cursor opens again from the reset one.
    if (this.stream?.url === url && this.stream.epoch !== st.epoch) this.#openStream(this.stream);
    return { up, down, gap };
  }

  /**
   * What the open stream delivers from `url` now: every line after what it asked from, whatever
   * the saved cursor; the cursor moves on only under the epoch the stream was opened with.
   * Sends "relay-changed" when lines came.
   */
  streamTake(url: string): void {
    const s = this.stream;
    const relay = this.model.relays.get(url);
    if (!s || s.url !== url || !relay || relay.down) return;
    if (this.hasLeft(this.dir(s.root, s.ds))) return;
    const st = this.#relayState(url, s.root, s.ds);
    let appended = 0;
    for (;;) {
      for (const op of relay.ops) {
        if (op.seq <= s.since) continue;
        s.since = op.seq;
        appended += this.#apply(s.root, s.ds, op);
      }
      if (st.epoch === s.epoch) break;
      this.#openStream(s);
    }
    if (s.since > st.cursor) st.cursor = s.since;
    if (appended > 0) this.emit('relay-changed', appended);
  }

  /** The stream opens again after a loss and tells the page it is open. */
  streamReopen(url: string): void {
    const s = this.stream;
    if (!s || s.url !== url || this.model.relays.get(url)?.down !== false) return;
    this.#openStream(s);
    this.emit('relay-stream', 200);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  /** Registers a native event handler, as the shell's bridge does. */
  readonly listen = async (event: string, handler: (payload: unknown) => void): Promise<void> => {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
  };

  readonly api = {
    tavsyncRead: (root: string, ds: string) => this.#call('tavsync_read', { root, ds }, () => this.read(root, ds)),
    tavsyncWrite: (root: string, ds: string, ops: OpIn[]) =>
      this.#call('tavsync_write', { root, ds, ops: structuredClone(ops) }, () => this.write(root, ds, ops)),
    tavsyncSig: (root: string, ds: string) => this.#call('tavsync_sig', { root, ds }, () => this.model.sig(this.dir(root, ds))),
    tavsyncAdopt: (from: string, to: string, ds: string) => this.#call('tavsync_adopt', { from, to, ds }, () => this.adopt(from, to, ds)),
    tavsyncGh: (root: string, ds: string, owner: string, repo: string, branch: string, dir: string) =>
      this.#call('tavsync_gh', { root, ds, owner, repo, branch, dir }, () => this.mirror(root, ds, `${owner}/${repo}@${branch}:${dir}/${ds}`)),
    relayRound: (root: string, ds: string, url: string) => this.#call('relay_round', { root, ds, url }, () => this.relayRound(root, ds, url)),
    relayStreamStart: (root: string, ds: string, url: string) =>
      this.#call('relay_stream_start', { root, ds, url }, () => {
        if (!/^https?:\/\//.test(url)) throw '중계 주소는 http(s):// 로 시작해야 합니다';
        this.stream = { root, ds, url, epoch: '', since: 0 };
        this.#openStream(this.stream);
        return null;
      }),
    relayStreamStop: () =>
      this.#call('relay_stream_stop', {}, () => {
        this.stream = undefined;
        return null;
      }),
    storeRead: (name: string) => this.#call('store_read', { name }, () => this.files.get(name) ?? null),
    storeWrite: (name: string, text: string) =>
      this.#call('store_write', { name }, () => {
        this.files.set(name, text);
        return null;
      }),
    storeDelete: (name: string) =>
      this.#call('store_delete', { name }, () => {
        this.files.delete(name);
        return null;
      }),
    resolveLibraryPath: async (raw: string) => {
      const t = raw.trim();
      if (!t.startsWith('/')) throw '절대 경로(또는 ~/…)를 입력하세요';
      return t;
    },
    fileStat: async (path: string): Promise<FileStat> => ({ exists: this.model.disk.has(path), size: this.model.disk.get(path)?.length ?? 0, mtime: 0 }),
    fileRead: async (path: string) => {
      const text = this.model.disk.get(path);
      if (text === undefined) throw `${path}: No such file or directory (os error 2)`;
      return text;
    },
  };
}
