// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serializeLibrary, type ClipNode, type LibraryNode } from '../library/format';
import { LibraryStore } from '../library/libraryStore.svelte';
import { defaultSettings, type Settings } from '../shell/settingsDefaults';
import { clip, libText, names, openSyncDevice, type SyncDevice } from '../test/syncDevices';
import { SyncStoreModel, type ModelDevice } from '../test/syncStoreModel';
import { libraryDataset, libraryToRecords, recordsToLibrary, stableJson } from './records';
import { RELAY_ROUND_DELAY_MS } from './relayRounds';
import { flushForClose } from '../app/windowClosing';
import { FLUSH_DELAY_MS, LEGACY_BASE_FILE, LEGACY_GH_SHA_FILE, STORE_STALL_MS, SYNC_BASE_FILE, SyncClient, type SyncApi } from './syncClient.svelte';
import { SyncStatus } from './syncStatus.svelte';

const NOW = 1_700_000_000_000;
let clock = NOW;
const now = () => clock;

/** A controller that counts the GitHub and relay rounds it would run. */
class CountingClient extends SyncClient {
  hubRounds = 0;
  relayRounds = 0;
  protected override async runHubRound(): Promise<void> {
    this.hubRounds++;
    await super.runHubRound();
  }
  protected override async runRelayRound(): Promise<number> {
    this.relayRounds++;
    return super.runRelayRound();
  }
}


type Device = SyncDevice<CountingClient>;

/** A device with its own files and library store over the shared model; its library loaded. */
async function device(model: SyncStoreModel, dev: string, opts: { library?: string; files?: Record<string, string>; settings?: Partial<Settings> } = {}): Promise<Device> {
  const d = model.device(dev, now);
  if (opts.library !== undefined) d.files.set('library.jsonl', opts.library);
  for (const [k, v] of Object.entries(opts.files ?? {})) d.files.set(k, v);
  return open(d, opts.settings);
}

/** A new page on an existing device: a fresh library store and controller over its files. */
function open(d: ModelDevice, settings: Partial<Settings> = {}): Promise<Device> {
  return openSyncDevice(d, now, settings, {}, CountingClient);
}

const writes = (d: ModelDevice) => d.callsOf('tavsync_write').map((a) => (a as { ops: unknown[] }).ops);
/** The store's merged records as the library would hold them: field order and null fields do not count. */
const storeView = (d: ModelDevice, root = '') => view(recordsToLibrary(d.read(root, libraryDataset).records));
function view(text: string): string {
  const records = libraryToRecords(text);
  const kept = [...records].map(([k, f]) => [k, Object.fromEntries(Object.entries(f).filter(([, v]) => v !== null))]);
  return stableJson(Object.fromEntries(kept));
}

/** Records every state the controller passes through. */
function stateTrail(client: SyncClient): string[] {
  const trail: string[] = [];
  const desc = Object.getOwnPropertyDescriptor(SyncStatus.prototype, 'state')!;
  Object.defineProperty(client, 'state', {
    get: () => desc.get!.call(client),
    set: (v: string) => {
      trail.push(v);
      desc.set!.call(client, v);
    },
  });
  return trail;
}

beforeEach(() => {
  clock = NOW;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the pass loop', () => {
  // A pass of the relay stream runs no relay round; a run asked meanwhile for another reason
  // gives the rerun its reason, so an edit flushed during it still gets its round.
  it.each([
    ['manual', ['relay-live', 'hub', 'changed'], 2],
    ['relay-live', ['relay-live', 'manual', 'hub'], 1],
    ['relay-live', ['relay-live', 'relay-live'], 0],
  ])('a %s pass with runs %j asked during it: one more pass, %i relay rounds', async (first, later, rounds) => {
    const model = new SyncStoreModel();
    model.relay('https://relay');
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { relay: { url: 'https://relay' } } });
    await a.client.run('start');
    a.client.relayRounds = 0;
    a.d.calls.length = 0;

    let asked = false;
    let laterRuns: Promise<void>[] = [];
    a.d.gate = (name) => {
      if (name !== 'tavsync_read' || asked) return;
      asked = true;
      laterRuns = later.map((reason) => a.client.run(reason));
    };
    await a.client.run(first);
    expect(await Promise.all(laterRuns)).toEqual(later.map(() => undefined));
    expect(a.d.callsOf('tavsync_read')).toHaveLength(2);
    expect(a.client.relayRounds).toBe(rounds);
    expect(a.client.state).toBe('ok');
  });

  it('leaves a read unapplied when the library changed meanwhile, then writes the edit and reads again', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'old')) });
    await a.client.run('start');
    const trail = stateTrail(a.client);
    a.d.calls.length = 0;

    let edited = false;
    a.d.gate = (name) => {
      if (name === 'tavsync_read' && !edited) {
        edited = true;
        a.library.rename('x', 'new');
      }
    };
    await a.client.run('manual');
    // The second pass's write says "ok" before its read does.
    expect(trail).toEqual(['syncing', 'idle', 'syncing', 'ok', 'ok']);
    expect(writes(a.d)).toEqual([[{ r: 'x', f: 'name', v: 'new' }]]);
    expect(a.d.callsOf('tavsync_read')).toHaveLength(2);
    expect(names(a.library)).toEqual(['new']);
    expect(storeView(a.d)).toBe(view(a.library.text()));
  });

  it('counts the devices the read found lines of, not the log files (a relayed log holds many)', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')) });
    const read = a.d.read.bind(a.d);
    a.d.read = (root, ds) => ({ ...read(root, ds), files: ['a.jsonl', 'a.relayed.jsonl'], devices: ['a', 'b', 'c'] });
    await a.client.run('start');
    expect([a.client.state, a.client.message, a.client.devices]).toEqual(['ok', '', 3]);
  });

  it('does nothing outside the application shell', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    const library = new LibraryStore(d.api as never, now);
    const client = new SyncClient({ api: d.api as SyncApi, library, settings: { s: defaultSettings() }, enabled: () => false, now });
    await client.run('start');
    client.schedule();
    await client.poll();
    await client.pushNow();
    expect(d.calls.filter((c) => c.name.startsWith('tavsync'))).toEqual([]);
    expect(client.state).toBe('off');
  });

  it('keeps the error of a failing read and joins again at the next pass', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')) });
    a.d.failing.set('tavsync_read', 'Permission denied (os error 13)');
    await a.client.run('start');
    expect([a.client.state, a.client.message, a.client.joined]).toEqual(['error', 'Permission denied (os error 13)', false]);
    a.d.failing.clear();
    await a.client.run('manual');
    expect([a.client.state, a.client.message, a.client.joined]).toEqual(['ok', '', true]);
  });
});

describe('joining', () => {
  const legacyFileMode = (filePath: string) => ({ sync: { ...defaultSettings().sync, mode: 'file', filePath } });

  it('an empty library and an empty store: an empty write, nothing loaded, joined', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: '' });
    await a.client.run('start');
    expect(writes(a.d)).toEqual([[]]);
    expect(a.d.callsOf('store_write')).toEqual([]);
    expect([a.client.state, a.client.joined, a.library.nodes.length]).toEqual(['ok', true, 0]);
    // An empty write leaves no log: the next page joins by the same steps.
    expect(a.d.read('', libraryDataset).own).toBe(false);
  });

  it('a store without logs gets the whole library, root sort included', async () => {
    const model = new SyncStoreModel();
    const text = serializeLibrary({ nodes: [clip('x', 'song')], sortModes: { '': 'name' } }, new Map());
    const a = await device(model, 'a', { library: text });
    await a.client.run('start');
    const rec = libraryToRecords(text);
    expect(writes(a.d)[0]).toEqual([
      { r: '@root', f: 'rootSort', v: 'name' },
      ...Object.keys(rec.get('x')!).sort().map((f) => ({ r: 'x', f, v: rec.get('x')![f] })),
    ]);
    expect(a.library.snapshots).toEqual([]);
    expect(storeView(a.d)).toBe(view(text));
  });

  it('a seeded library joining a store with logs writes nothing, takes no backup and ends with the store library', async () => {
    const model = new SyncStoreModel();
    const b = await device(model, 'b', { library: libText(clip('s', 'shared')), settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    const a = await device(model, 'a', { settings: { tavroRoot: '/s' } });
    expect(a.library.seeded).toBe(true);
    await a.client.run('start');
    expect(writes(a.d)).toEqual([[]]);
    expect(a.library.snapshots).toEqual([]);
    expect(names(a.library)).toEqual(['shared']);
  });

  it('a legacy base: only the changes since the base, a backup first, legacy mode off, both legacy files gone', async () => {
    const model = new SyncStoreModel();
    // One rank map, so the items the base shares with the library keep their places.
    const ranks = new Map<string, string>();
    const base = serializeLibrary({ nodes: [clip('p', 'P'), clip('q', 'Q')], sortModes: {} }, ranks);
    const local = serializeLibrary({ nodes: [clip('p', 'P2'), clip('q', 'Q'), clip('n', 'N')], sortModes: {} }, ranks);
    const b = await device(model, 'b', { library: base, settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    const a = await device(model, 'a', {
      library: local,
      files: { [LEGACY_BASE_FILE]: base, [LEGACY_GH_SHA_FILE]: 'abc' },
      settings: { tavroRoot: '/s', sync: { ...defaultSettings().sync, mode: 'github' } },
    });
    b.library.rename('q', 'Q-by-b');
    await b.client.flush();
    await a.client.run('start');
    const ops = writes(a.d)[0] as { r: string; f?: string }[];
    expect(ops.find((o) => o.r === 'p')).toEqual({ r: 'p', f: 'name', v: 'P2' });
    expect(ops.filter((o) => o.r === 'q')).toEqual([]);
    expect(ops.filter((o) => o.r === 'n').length).toBeGreaterThan(3);
    expect(a.library.snapshots.map((s) => s.name.startsWith('동기화 합류 전 '))).toEqual([true]);
    expect(a.settings.s.sync.mode).toBe('none');
    expect([a.d.files.has(LEGACY_BASE_FILE), a.d.files.has(LEGACY_GH_SHA_FILE)]).toEqual([false, false]);
    expect(names(a.library)).toEqual(['N', 'P2', 'Q-by-b']);
  });

  it('a device with its own log joins without writing or touching legacy settings and files', async () => {
    const model = new SyncStoreModel();
    const first = await device(model, 'a', { library: libText(clip('x')) });
    await first.client.run('start');
    // The library file differs from the log, with no base kept: the store's view is taken.
    first.d.files.set('library.jsonl', libText(clip('x', 'local only')));
    const a = await open(first.d, { sync: { ...defaultSettings().sync, mode: 'github' } });
    a.d.files.set(LEGACY_BASE_FILE, libText());
    a.d.calls.length = 0;
    await a.client.run('start');
    expect(writes(a.d)).toEqual([]);
    expect(a.settings.s.sync.mode).toBe('github');
    expect(a.d.files.has(LEGACY_BASE_FILE)).toBe(true);
    expect(a.d.callsOf('store_delete')).toEqual([]);
  });

  it.each([
    ['an unresolvable path', 'relative/lib.jsonl', null, ['X']],
    ['a missing file', '/old/lib.jsonl', null, ['X']],
    ['a readable file and no base: the file stands for the library', '/old/lib.jsonl', libText(clip('f', 'F')), ['F']],
  ])('legacy file mode with %s', async (_name, filePath, fileText, want) => {
    const model = new SyncStoreModel();
    if (fileText !== null) model.disk.set('/old/lib.jsonl', fileText);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const a = await device(model, 'a', { library: libText(clip('x', 'X')), settings: legacyFileMode(filePath) });
    await a.client.run('start');
    expect(a.client.state).toBe('ok');
    expect(names(a.library)).toEqual(want);
    expect(a.settings.s.sync.mode).toBe('none');
    if (filePath.startsWith('relative')) expect(warn).toHaveBeenCalledWith('old library file unreadable', expect.anything());
  });

  it('a failing legacy base read fails the pass and writes nothing', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')) });
    a.d.failing.set('store_read', 'Invalid data (os error 22)');
    await a.client.run('start');
    expect([a.client.state, a.client.message, a.client.joined]).toEqual(['error', 'Invalid data (os error 22)', false]);
    expect(writes(a.d)).toEqual([]);
  });
});

describe('applying what the store holds', () => {
  // The library's nodes are rebuilt only when the store's records differ from them: an equal
  // library loaded again cost a pass its whole size.
  it.each([
    ['a first join that wrote the whole library', 'start', false, ['mine']],
    ['a later pass with nothing new', 'manual', false, ['mine']],
    ['a later pass after another device renamed the clip', 'manual', true, ['from b']],
  ])('%s', async (_label, reason, otherWrote, want) => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'mine')), settings: { tavroRoot: '/s' } });
    if (reason !== 'start') await a.client.run('start');
    if (otherWrote) {
      const b = await device(model, 'b', { library: '', settings: { tavroRoot: '/s' } });
      await b.client.run('start');
      b.library.rename('x', 'from b');
      await b.client.flush();
    }
    const nodes = a.library.nodes;
    await a.client.run(reason);
    expect(a.client.state).toBe('ok');
    expect(names(a.library)).toEqual(want);
    expect(a.library.nodes === nodes).toBe(!otherWrote);
    // What the controller takes as applied is what the library holds: the next flush writes nothing.
    a.d.calls.length = 0;
    await a.client.flush();
    expect(writes(a.d)).toEqual([]);
  });
});

describe('taking what another device changed', () => {
  const folder = (id: string, name: string, ...children: LibraryNode[]): LibraryNode => ({ kind: 'folder', id, name, children });
  const starred = (id: string): LibraryNode => ({ ...(clip(id) as ClipNode), fav: true });
  const library = () => libText(clip('w'), clip('x', 'mine'), starred('y'), folder('f', 'folder', clip('z'), folder('g', 'inner', clip('v'))));

  // Field edits of nodes the library holds are taken node by node (untouched nodes keep their
  // objects); anything else is loaded whole. Either way the library ends as a whole load of
  // the store's records would leave it, saved, and what the controller takes as applied is
  // what the library holds.
  it.each([
    ['a renamed clip', (l: LibraryStore) => l.rename('x', 'from b'), true, false],
    ['a starred clip', (l: LibraryStore) => l.toggleFav('x'), true, false],
    ['a star taken off (a field cleared)', (l: LibraryStore) => l.toggleFav('y'), true, false],
    ['a renamed folder', (l: LibraryStore) => l.rename('f', 'renamed'), true, false],
    ['a renamed clip two folders down', (l: LibraryStore) => l.rename('v', 'deep'), true, false],
    ['a renamed folder where folders go first by name', (l: LibraryStore) => l.rename('f', 'a first'), false, true],
    ['a clip moved into a folder', (l: LibraryStore) => void l.move('x', 'g'), false, false],
    ['a removed clip', (l: LibraryStore) => l.remove('x'), false, false],
    ['a new folder', (l: LibraryStore) => void l.addFolder(null, 'new'), false, false],
    ['a folder sorted by name', (l: LibraryStore) => l.setSortMode('f', 'name'), false, false],
    ['the top level sorted by name', (l: LibraryStore) => l.setSortMode(null, 'name'), false, false],
  ])('%s', async (_label, edit, nodeByNode, foldersByName) => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: library(), settings: { tavroRoot: '/s' } });
    a.library.folderByName = foldersByName;
    await a.client.run('start');
    const b = await device(model, 'b', { library: '', settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    edit(b.library);
    await b.client.flush();

    const untouched = a.library.find('w');
    await a.client.run('manual');
    await vi.advanceTimersByTimeAsync(5000);
    expect(a.client.state).toBe('ok');
    expect(a.library.find('w') === untouched).toBe(nodeByNode);

    const whole = new LibraryStore({ storeWrite: async () => undefined } as never, now);
    whole.folderByName = foldersByName;
    expect(whole.loadText(recordsToLibrary(a.d.read('/s', libraryDataset).records), false)).toBe(true);
    expect(JSON.stringify(a.library.nodes)).toBe(JSON.stringify(whole.nodes));
    expect(a.library.sortModes).toEqual(whole.sortModes);
    expect(view(a.d.files.get('library.jsonl') ?? '')).toBe(view(whole.text()));
    a.d.calls.length = 0;
    await a.client.flush();
    expect(writes(a.d)).toEqual([]);
  });
});

describe('flushing', () => {
  it('before the first join neither schedule nor flush writes', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')) });
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    await a.client.flush();
    expect(a.d.calls.filter((c) => c.name.startsWith('tavsync'))).toEqual([]);
  });

  it('with no differences changes nothing', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')) });
    await a.client.run('start');
    const before = [a.client.state, a.client.lastAt];
    a.d.calls.length = 0;
    clock += 5000;
    await a.client.flush();
    expect(a.d.calls).toEqual([]);
    expect([a.client.state, a.client.lastAt]).toEqual(before);
  });

  it('writes only the changed field 300 ms after the last edit', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x'), clip('y')) });
    await a.client.run('start');
    a.d.calls.length = 0;
    a.library.rename('x', 'one');
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(200);
    a.library.rename('x', 'two');
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(299);
    expect(writes(a.d)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes(a.d)).toEqual([[{ r: 'x', f: 'name', v: 'two' }]]);
    expect(a.client.state).toBe('ok');
  });
});

describe('polling', () => {
  it('runs a pass when another device wrote, and none when nothing changed', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { tavroRoot: '/s' } });
    const b = await device(model, 'b', { library: '', settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    await b.client.run('start');
    a.d.calls.length = 0;
    await a.client.poll();
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.callsOf('tavsync_read')).toEqual([]);
    b.library.rename('x', 'from b');
    await b.client.flush();
    await a.client.poll();
    await vi.advanceTimersByTimeAsync(0);
    expect(names(a.library)).toEqual(['from b']);
  });

  it('runs the GitHub round when it is due, without comparing signatures in the same call', async () => {
    const model = new SyncStoreModel();
    const hub = { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' };
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { hub } });
    await a.client.run('start');
    expect(a.client.hubRounds).toBe(1);
    a.d.calls.length = 0;
    clock += 60_001;
    await a.client.poll();
    expect(a.d.callsOf('tavsync_sig')).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(a.client.hubRounds).toBe(2);
    a.d.calls.length = 0;
    clock += 30_000;
    await a.client.poll();
    expect(a.d.callsOf('tavsync_sig')).toHaveLength(1);
  });

  it('a pass that finds the hub unreachable before joining writes nothing', async () => {
    const model = new SyncStoreModel();
    const hub = { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' };
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { hub } });
    class Unreachable extends SyncClient {
      protected override async runHubRound(): Promise<void> {
        throw 'network: timed out';
      }
    }
    const client = new Unreachable({ api: a.d.api as SyncApi, library: a.library, settings: a.settings, enabled: () => true, now });
    await client.run('start');
    expect([client.state, client.message]).toEqual(['error', 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — network: timed out']);
    // It only looked: a folder without this device's log waits for the hub.
    expect(a.d.calls.map((c) => c.name)).toEqual(['tavsync_read']);
  });
});

describe('another root', () => {
  it('to the same root after trimming only flushes', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    a.library.rename('x', 'edited');
    a.d.calls.length = 0;
    await a.client.changeRoot('  /s ');
    expect(a.d.callsOf('tavsync_adopt')).toEqual([]);
    expect(writes(a.d)).toEqual([[{ r: 'x', f: 'name', v: 'edited' }]]);
    expect(a.settings.s.tavroRoot).toBe('/s');
  });

  it('moves the logs, keeps the library and joins in the new root', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')) });
    await a.client.run('start');
    await a.client.changeRoot(' /cloud ');
    expect(a.settings.s.tavroRoot).toBe('/cloud');
    expect(a.d.callsOf('tavsync_adopt')).toEqual([{ from: '', to: ' /cloud ', ds: libraryDataset }]);
    expect(names(a.library)).toEqual(['X', 'Y']);
    expect(storeView(a.d, '/cloud')).toBe(view(a.library.text()));
    expect([a.client.state, a.client.joined, a.client.dir]).toEqual(['ok', true, `/cloud/${libraryDataset}`]);
  });

  it('a failed move fails and leaves the root and the joined state alone', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x')), settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    a.d.failing.set('tavsync_adopt', 'Permission denied (os error 13)');
    await expect(a.client.changeRoot('/t')).rejects.toBe('Permission denied (os error 13)');
    expect([a.settings.s.tavroRoot, a.client.joined]).toEqual(['/s', true]);
  });

  it('an edit made while the move runs reaches the new root', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'X')) });
    await a.client.run('start');
    a.d.gate = async (name) => {
      if (name !== 'tavsync_adopt') return;
      a.library.rename('x', 'during move');
      void a.client.flush();
    };
    await a.client.changeRoot('/cloud');
    expect(names(a.library)).toEqual(['during move']);
    expect(storeView(a.d, '/cloud')).toBe(view(a.library.text()));
  });
});

describe('keeping every edit', () => {
  it('an edit made while the join reads is written, not replaced by the store view', async () => {
    const model = new SyncStoreModel();
    const first = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')) });
    await first.client.run('start');
    const a = await open(first.d);
    let reads = 0;
    a.d.gate = (name) => {
      if (name === 'tavsync_read' && reads++ === 0) {
        a.library.rename('y', 'during join');
        a.library.remove('x');
      }
    };
    await a.client.run('start');
    expect(names(a.library)).toEqual(['during join']);
    expect(storeView(a.d)).toBe(view(a.library.text()));
  });

  it('edits made while passes fail before joining are written by the join that succeeds', async () => {
    const model = new SyncStoreModel();
    const first = await device(model, 'a', { library: libText(clip('x', 'X')) });
    await first.client.run('start');
    const a = await open(first.d);
    a.d.failing.set('tavsync_read', 'No such device (os error 19)');
    await a.client.run('start');
    a.library.rename('x', 'offline edit');
    a.d.failing.clear();
    await a.client.run('manual');
    expect(names(a.library)).toEqual(['offline edit']);
    expect(storeView(a.d)).toBe(view(a.library.text()));
  });

  it('a write right after another device wrote still leaves a pass for the next poll', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    const b = await device(model, 'b', { library: '', settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    b.library.rename('y', 'by b');
    await b.client.flush();
    a.library.rename('x', 'by a');
    await a.client.flush();
    await a.client.poll();
    await vi.advanceTimersByTimeAsync(0);
    expect(names(a.library)).toEqual(['by a', 'by b']);
  });

  it('a pass whose write fails stops before reading and keeps the edit; a later pass writes it', async () => {
    const model = new SyncStoreModel();
    const b = await device(model, 'b', { library: libText(clip('x', 'X')), settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    const a = await device(model, 'a', { library: '', settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    model.blocked.add(`/s/${libraryDataset}/log/a.jsonl`);
    b.library.rename('x', 'remote');
    await b.client.flush();
    a.library.addItem(null, { kind: 'clip', videoId: 'kkkkkkkkkkk', name: 'local', url: '' });
    a.d.calls.length = 0;
    await a.client.run('manual');
    expect([a.client.state, a.client.message]).toEqual(['error', '저장 실패: Is a directory (os error 21)']);
    expect(a.d.callsOf('tavsync_read')).toEqual([]);
    expect(names(a.library)).toEqual(['X', 'local']);
    model.blocked.clear();
    await a.client.run('manual');
    expect(a.client.state).toBe('ok');
    expect(names(a.library)).toEqual(['local', 'remote']);
    expect(storeView(a.d, '/s')).toBe(view(a.library.text()));
  });

  it('edits whose write failed survive a restart: the next join writes only them', async () => {
    const model = new SyncStoreModel();
    const a1 = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s' } });
    await a1.client.run('start');
    const b = await device(model, 'b', { library: '', settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    model.blocked.add(`/s/${libraryDataset}/log/a.jsonl`);
    a1.library.rename('x', 'unwritten');
    await a1.client.flush();
    expect(a1.client.message).toBe('저장 실패: Is a directory (os error 21)');
    expect(a1.d.files.get(SYNC_BASE_FILE)).toBe(libText(clip('x', 'X'), clip('y', 'Y')));
    expect(a1.d.files.get('library.jsonl')).toContain('unwritten');

    // Meanwhile b changes another item; then the page on a starts again with the log writable.
    b.library.rename('y', 'by b');
    await b.client.flush();
    model.blocked.clear();
    const a2 = await open(a1.d, { tavroRoot: '/s' });
    await a2.client.run('start');
    expect(writes(a2.d)[0]).toEqual([{ r: 'x', f: 'name', v: 'unwritten' }]);
    expect(names(a2.library)).toEqual(['by b', 'unwritten']);
    expect(a2.d.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it('a data folder that took a new id on another machine joins as this library, not as a new device', async () => {
    const model = new SyncStoreModel();
    const desk = await device(model, 'desk', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s' } });
    await desk.client.run('start');
    const phone = await device(model, 'phone', { library: '', settings: { tavroRoot: '/s' } });
    await phone.client.run('start');
    // An edit whose write failed waits in the data folder.
    model.blocked.add(`/s/${libraryDataset}/log/desk.jsonl`);
    desk.library.rename('x', 'unwritten');
    await desk.client.flush();
    expect(desk.d.files.has(SYNC_BASE_FILE)).toBe(true);
    model.blocked.clear();
    // While the desktop is closed the phone deletes y.
    phone.library.remove('y');
    await phone.client.flush();

    desk.d.takeNewId('desk-new');
    const moved = await open(desk.d, { tavroRoot: '/s' });
    await moved.client.run('start');
    expect(writes(moved.d)[0]).toEqual([{ r: 'x', f: 'name', v: 'unwritten' }]);
    expect(names(moved.library)).toEqual(['unwritten']);
    expect(moved.d.files.has(SYNC_BASE_FILE)).toBe(false);
    await phone.client.run('manual');
    expect(names(phone.library)).toEqual(['unwritten']);
    expect(storeView(phone.d, '/s')).toBe(view(moved.library.text()));
  });

  it('edits whose write failed reach the new root after a root change', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s' } });
    await a.client.run('start');
    model.blocked.add(`/s/${libraryDataset}/log/a.jsonl`);
    a.library.rename('x', 'unwritten');
    a.library.remove('y');
    await a.client.flush();
    expect(a.client.state).toBe('error');
    await a.client.changeRoot('/t');
    expect([a.client.state, a.settings.s.tavroRoot]).toEqual(['ok', '/t']);
    expect(names(a.library)).toEqual(['unwritten']);
    expect(storeView(a.d, '/t')).toBe(view(a.library.text()));
  });

  it.each([
    ['an unreadable library file', (d: ModelDevice) => d.failing.set('store_read', 'invalid UTF-8'), true],
    ['no library file (seeded)', (d: ModelDevice) => d.files.delete('library.jsonl'), false],
  ])('%s never turns a kept base into removals', async (_name, breakLibrary, unreadable) => {
    const model = new SyncStoreModel();
    const a1 = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s' } });
    await a1.client.run('start');
    a1.d.files.set(SYNC_BASE_FILE, libText(clip('x', 'X'), clip('y', 'Y')));
    breakLibrary(a1.d);
    const a2 = await open(a1.d, { tavroRoot: '/s' });
    a2.d.failing.delete('store_read');
    expect(unreadable ? a2.library.libraryLocked !== null : a2.library.seeded).toBe(true);
    await a2.client.run('start');
    expect(writes(a2.d)).toEqual([]);
    expect(names(a2.library)).toEqual(['X', 'Y']);
  });

  it('a seeded library with a legacy base writes no removals', async () => {
    const model = new SyncStoreModel();
    const b = await device(model, 'b', { library: libText(clip('x', 'X')), settings: { tavroRoot: '/s' } });
    await b.client.run('start');
    const a = await device(model, 'a', { files: { [LEGACY_BASE_FILE]: libText(clip('x', 'X')) }, settings: { tavroRoot: '/s' } });
    expect(a.library.seeded).toBe(true);
    await a.client.run('start');
    expect(writes(a.d)).toEqual([[]]);
    expect(names(a.library)).toEqual(['X']);
  });
});

describe('a store command that never answers, then a folder change or a close', () => {
  const RELAY = 'https://relay.example/r';

  /** The first call of `command` runs, but its answer is held until released. */
  function holdAnswer(d: ModelDevice, command: 'tavsyncWrite' | 'tavsyncRead' | 'tavsyncSig'): { release: () => void; held: () => boolean } {
    const api = d.api as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    const real = api[command];
    let release: () => void = () => undefined;
    let held = false;
    api[command] = async (...args: unknown[]) => {
      if (held) return real(...args);
      held = true;
      const answer = await real(...args);
      await new Promise<void>((go) => (release = go));
      return answer;
    };
    return { release: () => release(), held: () => held };
  }

  /** A joined page on '/s' with the stream open, whose next `command` hangs once started by `begin`. */
  async function hungPage(command: 'tavsyncWrite' | 'tavsyncRead' | 'tavsyncSig', begin: (a: Device) => void) {
    const model = new SyncStoreModel();
    model.relay(RELAY);
    const a = await device(model, 'a', { library: libText(clip('x', 'X'), clip('y', 'Y')), settings: { tavroRoot: '/s', relay: { url: RELAY } } });
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.stream?.root).toBe('/s');
    const hung = holdAnswer(a.d, command);
    begin(a);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(hung.held()).toBe(true);
    return { model, a, hung };
  }

  it.each<[string, 'tavsyncWrite' | 'tavsyncRead' | 'tavsyncSig', (a: Device) => void]>([
    [
      'the write of an edit',
      'tavsyncWrite',
      (a) => {
        a.library.rename('x', 'hung write');
        a.client.schedule();
      },
    ],
    ['the read of a pass', 'tavsyncRead', (a) => void a.client.run('manual')],
    ['the signature of a poll', 'tavsyncSig', (a) => void a.client.poll()],
  ])('%s: the new folder joins with the stream on it, and the late answer changes nothing', async (_label, command, begin) => {
    const { model, a, hung } = await hungPage(command, begin);
    // An edit while the command hangs: its flush waits behind it.
    a.library.rename('y', 'made while hung');
    a.client.schedule();
    let moved = false;
    void a.client.changeRoot('/t').then(() => (moved = true));
    await vi.advanceTimersByTimeAsync(STORE_STALL_MS + FLUSH_DELAY_MS);
    expect(moved).toBe(true);
    expect([a.settings.s.tavroRoot, a.client.joined, a.client.state, a.client.dir]).toEqual(['/t', true, 'ok', `/t/${libraryDataset}`]);
    expect([a.d.stream?.root, a.d.streamsAtAdopt]).toEqual(['/t', []]);
    expect(storeView(a.d, '/t')).toBe(view(a.library.text()));
    const left = a.d.left.find((l) => l.dir === `/s/${libraryDataset}`)!;

    hung.release();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect([a.client.state, a.client.message, a.client.dir]).toEqual(['ok', '', `/t/${libraryDataset}`]);
    expect(model.appends.slice(left.at).filter((x) => x.writer === 'a' && x.dir === left.dir)).toEqual([]);
    // The controller still knows what the new folder's log holds: the next edit writes only itself.
    a.d.calls.length = 0;
    a.library.rename('x', 'after');
    await a.client.flush();
    expect(writes(a.d)).toEqual([[{ r: 'x', f: 'name', v: 'after' }]]);
    expect(names(a.library)).toEqual(['after', 'made while hung']);
    expect(storeView(a.d, '/t')).toBe(view(a.library.text()));
  });

  it.each<[string, (a: Device) => Promise<void>, number]>([
    // Nothing else asks for a round once the close gave up on the write.
    ['a close, the folder still current: a relay round carries it', (a) => a.client.close(), 1],
    // The line stays in the folder left; a return there runs its own rounds.
    ['a folder change: no round of the new folder for it', (a) => a.client.changeRoot('/t'), 0],
  ])('a write abandoned by %s when it lands after all', async (_label, leave, rounds) => {
    const { a, hung } = await hungPage('tavsyncWrite', (a) => {
      a.library.rename('x', 'hung write');
      a.client.schedule();
    });
    const left = leave(a);
    await vi.advanceTimersByTimeAsync(STORE_STALL_MS + FLUSH_DELAY_MS);
    await left;
    await vi.advanceTimersByTimeAsync(RELAY_ROUND_DELAY_MS * 5);
    const before = a.client.relayRounds;
    hung.release();
    await vi.advanceTimersByTimeAsync(RELAY_ROUND_DELAY_MS * 5);
    expect(a.client.relayRounds - before).toBe(rounds);
  });

  it('a close does not wait on a folder that stopped answering; the next start writes the edit', async () => {
    const { a, hung } = await hungPage('tavsyncRead', (a) => void a.client.run('manual'));
    a.library.rename('x', 'edited before closing');
    let closed = false;
    void flushForClose({ settings: { flush: () => undefined }, library: a.library, sync: a.client, ready: async () => void (closed = true) });
    await vi.advanceTimersByTimeAsync(STORE_STALL_MS);
    expect(closed).toBe(true);
    expect(a.d.files.get('library.jsonl')).toContain('edited before closing');
    hung.release();
    await vi.advanceTimersByTimeAsync(0);

    const next = await open(a.d, { tavroRoot: '/s' });
    await next.client.run('start');
    expect(names(next.library)).toEqual(['Y', 'edited before closing']);
    expect(storeView(next.d, '/s')).toBe(view(next.library.text()));
  });
});
