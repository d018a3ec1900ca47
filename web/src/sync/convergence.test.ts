// Two devices, each with its own library store and controller, over one shared store: seeded
// random edits (some while a join or a read is in flight), polls, passes and flushes. At the end
// both libraries are the same and equal what the store's last writer wins merge holds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryNode } from '../library/format';
import { LibraryStore } from '../library/libraryStore.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { restoreTimersAndIds, useFakeTimersAndIds } from '../test/syncDevices';
import { SyncStoreModel, type ModelDevice } from '../test/syncStoreModel';
import { libraryDataset, libraryToRecords, recordsToLibrary, stableJson } from './records';
import { SyncClient, type SyncApi } from './syncClient.svelte';

const ROOT = '/shared';
let clock = 1_700_000_000_000;
const now = () => clock;

function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

interface Device {
  d: ModelDevice;
  library: LibraryStore;
  client: SyncClient;
  /** An edit to make while the next read or write of this device is in flight. */
  pending: (() => void) | undefined;
}

async function device(model: SyncStoreModel, dev: string, library: string): Promise<Device> {
  const d = model.device(dev, now);
  d.files.set('library.jsonl', library);
  const store = new LibraryStore(d.api as never, now);
  const settings = { s: { ...defaultSettings(), tavroRoot: ROOT } };
  const client = new SyncClient({ api: d.api as SyncApi, library: store, settings, enabled: () => true, now });
  await store.load();
  const dev_: Device = { d, library: store, client, pending: undefined };
  d.gate = (name) => {
    if ((name === 'tavsync_read' || name === 'tavsync_write') && dev_.pending) {
      const edit = dev_.pending;
      dev_.pending = undefined;
      edit();
    }
  };
  return dev_;
}

function allNodes(nodes: readonly LibraryNode[], out: LibraryNode[] = []): LibraryNode[] {
  for (const n of nodes) {
    out.push(n);
    if (n.kind === 'folder') allNodes(n.children, out);
  }
  return out;
}

let serial = 0;
function randomEdit(lib: LibraryStore, random: () => number): void {
  const nodes = allNodes(lib.nodes);
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(random() * xs.length)];
  const folders = nodes.filter((n) => n.kind === 'folder');
  const items = nodes.filter((n) => n.kind !== 'folder');
  const k = ++serial;
  const r = random();
  if (nodes.length < 3 || r < 0.25) {
    lib.addItem(folders.length && random() < 0.5 ? pick(folders).id : null, { kind: 'clip', videoId: `v${k}`.padEnd(11, 'x'), name: `clip ${k}`, url: '' });
  } else if (r < 0.33) lib.addFolder(null, `folder ${k}`);
  else if (r < 0.55) lib.rename(pick(nodes).id, `renamed ${k}`);
  else if (r < 0.65) lib.remove(pick(nodes).id);
  else if (r < 0.75 && items.length) lib.toggleFav(pick(items).id);
  else if (r < 0.9) lib.move(pick(nodes).id, folders.length && random() < 0.7 ? pick(folders).id : null, random() < 0.5 ? 0 : -1);
  else lib.setSortMode(null, pick(['name', 'manual', 'views']));
}

/** Records as the library holds them, null fields and member order left out. */
function view(text: string): string {
  const records = libraryToRecords(text);
  const kept = [...records].map(([k, f]) => [k, Object.fromEntries(Object.entries(f).filter(([, v]) => v !== null))]);
  return stableJson(Object.fromEntries(kept));
}

beforeEach(() => {
  useFakeTimersAndIds();
});

afterEach(restoreTimersAndIds);

describe('two devices over one store', () => {
  it.each([11, 23, 37, 41, 59, 71])('seed %i: both libraries end equal to the merged store', async (seed) => {
    const random = seeded(seed);
    const model = new SyncStoreModel();
    const start = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}\n';
    const a = await device(model, 'a', start);
    const b = await device(model, 'b', start);
    for (let i = 0; i < 4; i++) randomEdit(a.library, random);
    for (let i = 0; i < 2; i++) randomEdit(b.library, random);
    const devices = [a, b];
    const running: Promise<void>[] = [];

    for (let step = 0; step < 120; step++) {
      clock += Math.floor(random() * 400);
      const dev = devices[Math.floor(random() * 2)];
      const r = random();
      if (r < 0.4) {
        randomEdit(dev.library, random);
        dev.client.schedule();
      } else if (r < 0.5) {
        dev.pending = () => randomEdit(dev.library, random);
      } else if (r < 0.65) {
        running.push(dev.client.run(step < 10 ? 'start' : 'manual'));
      } else if (r < 0.8) {
        running.push(dev.client.poll());
      } else if (r < 0.9) {
        running.push(dev.client.flush());
      }
      await vi.advanceTimersByTimeAsync(Math.floor(random() * 500));
    }
    await Promise.all(running);

    // Quiet: every pending edit is written and read back by both, until nothing changes.
    for (const dev of devices) dev.pending = undefined;
    for (let round = 0; round < 6; round++) {
      for (const dev of devices) await dev.client.run('manual');
      await vi.advanceTimersByTimeAsync(1000);
    }
    for (const dev of devices) expect(dev.client.state).toBe('ok');
    expect(a.library.text()).toBe(b.library.text());
    // The store's merge as a library shows it: the library gives ranks that two devices chose
    // alike a place of their own, the same way on every device.
    const merged = new LibraryStore({ storeWrite: async () => null } as never, now);
    expect(merged.loadText(recordsToLibrary(a.d.read(ROOT, libraryDataset).records), false)).toBe(true);
    expect(view(a.library.text())).toBe(view(merged.text()));
  });
});
