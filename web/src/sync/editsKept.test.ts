// No edit lost whatever comes between it and its write, over the in-memory store model: a change
// of folder while the first join of a start is still reading, a close or a kill while the write
// waits behind a long read; and none undone by this device's own: a close before an edit's write
// leaves no base that a start would write again, an undo of a delete puts back only what it took.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryNode } from '../library/format';
import type { OpIn } from '../shell/commandTypes';
import type { Settings } from '../shell/settingsDefaults';
import { clip, libText, names, openSyncDevice, restoreTimersAndIds, useFakeTimersAndIds, type SyncDevice } from '../test/syncDevices';
import { SyncStoreModel, type ModelDevice } from '../test/syncStoreModel';
import { libraryDataset } from './records';
import { FLUSH_DELAY_MS, SYNC_BASE_FILE } from './syncClient.svelte';
import { SAVE_DELAY_MS, type LibraryStore } from '../library/libraryStore.svelte';
import { flushForClose } from '../app/windowClosing';

let clock = 1_700_000_000_000;
const now = () => clock;

beforeEach(() => {
  clock = 1_700_000_000_000;
  useFakeTimersAndIds();
});

afterEach(restoreTimersAndIds);

const settle = () => vi.advanceTimersByTimeAsync(0);
const open = (d: ModelDevice, settings: Partial<Settings> = {}): Promise<SyncDevice> => openSyncDevice(d, now, settings);

/** Holds the first call of `command` until the answer is released. */
function holdFirst(d: ModelDevice, command: string): { release: () => void; held: () => boolean } {
  let release: () => void = () => undefined;
  let held = false;
  d.gate = (name) => {
    if (name !== command || held) return;
    held = true;
    return new Promise<void>((resolve) => (release = resolve));
  };
  return { release: () => release(), held: () => held };
}

/** The operations that log clip `id` named `name`, as the library would write it. */
const logged = (id: string, name: string): OpIn[] =>
  Object.entries(clip(id, name))
    .filter(([k]) => k !== 'id')
    .map(([f, v]) => ({ r: id, f, v }));

const nameIn = (model: SyncStoreModel, d: ModelDevice, root: string, key: string) => model.merged(d.dir(root, libraryDataset))[key]?.name;

describe('a change of folder during the first join after a start', () => {
  it.each([
    ['a device with its log in the old folder', true],
    ['a device joining for the first time', false],
  ])('%s: an edit made while the join reads is in the new folder and stays', async (_label, hasLog) => {
    const model = new SyncStoreModel();
    // The new folder already holds the record, from another device.
    model.device('other', now).write('/r2', libraryDataset, logged('x', 'before'));
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    if (hasLog) {
      const first = await open(d, { tavroRoot: '/r1' });
      await first.client.run('start');
    }
    const a = await open(d, { tavroRoot: '/r1' });
    const read = holdFirst(d, 'tavsync_read');
    const start = a.client.run('start');
    await settle();
    expect(read.held()).toBe(true);

    // Later than the other device's write.
    clock += 1_000;
    a.library.rename('x', 'renamed during the join');
    const moved = a.client.changeRoot('/r2');
    await settle();
    read.release();
    await Promise.all([start, moved]);
    await a.client.flush();

    expect(a.settings.s.tavroRoot).toBe('/r2');
    expect(names(a.library)).toEqual(['renamed during the join', 'y']);
    expect(nameIn(model, d, '/r2', 'x')).toBe('renamed during the join');
    expect(a.client.state).toBe('ok');
  });

  it('an edit kept from a failed write is written to the new folder, and its base removed only then', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.write('/r1', libraryDataset, logged('x', 'as logged'));
    // The last run's write failed: its library file holds the edit, the base what the log holds.
    d.files.set('library.jsonl', libText(clip('x', 'edited offline')));
    d.files.set(SYNC_BASE_FILE, libText(clip('x', 'as logged')));
    const a = await open(d, { tavroRoot: '/r1' });
    const baseRead = holdFirst(d, 'store_read');
    const start = a.client.run('start');
    await settle();
    expect(baseRead.held()).toBe(true);

    const moved = a.client.changeRoot('/r2');
    await settle();
    baseRead.release();
    await Promise.all([start, moved]);

    expect(names(a.library)).toEqual(['edited offline']);
    expect(nameIn(model, d, '/r2', 'x')).toBe('edited offline');
    expect(d.files.has(SYNC_BASE_FILE)).toBe(false);
  });
});

describe('a write that hangs (the store lock held, a stalled drive)', () => {
  it('edits made meanwhile wait as one flush, which writes the last of them once the write answers', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    const a = await open(d, { tavroRoot: '/s' });
    await a.client.run('start');
    let release: () => void = () => undefined;
    const hung = new Promise<void>((go) => (release = go));
    d.gate = (name) => (name === 'tavsync_write' ? hung : undefined);
    for (let i = 1; i <= 30; i++) {
      a.library.rename('x', `edit ${i}`);
      a.client.schedule();
      await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    }
    d.gate = undefined;
    release();
    await settle();
    expect(a.client.trace.filter((line) => line.startsWith('flush')).length).toBeLessThanOrEqual(2);
    expect(nameIn(model, d, '/s', 'x')).toBe('edit 30');
  });
});

describe('an edit made while the write of a pass waits', () => {
  it('is not loaded over by the read that follows the write, and is written next', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    const a = await open(d, { tavroRoot: '/s' });
    await a.client.run('start');
    // Another device adds a record: the read after the write loads the whole library.
    model.device('b', now).write('/s', libraryDataset, logged('z', 'from b'));
    let release: () => void = () => undefined;
    const hung = new Promise<void>((go) => (release = go));
    d.gate = (name) => (name === 'tavsync_write' ? hung : undefined);
    a.library.rename('x', 'written');
    const pass = a.client.run('manual');
    await settle();
    a.library.rename('y', 'made during the write');
    d.gate = undefined;
    release();
    await pass;
    await a.client.flush();
    expect(names(a.library)).toEqual(['from b', 'made during the write', 'written']);
    expect(nameIn(model, d, '/s', 'y')).toBe('made during the write');
  });
});

describe('a new device whose first join is slow', () => {
  it('a built-in playlist renamed while the join reads stays, renamed, here and in the store', async () => {
    const model = new SyncStoreModel();
    model.device('other', now).write('/s', libraryDataset, logged('x', 'theirs'));
    const d = model.device('a', now);
    const a = await open(d, { tavroRoot: '/s' });
    expect(a.library.seeded).toBe(true);
    const read = holdFirst(d, 'tavsync_read');
    const start = a.client.run('start');
    await settle();
    const rock = a.library.nodes.find((n) => n.name === 'Best of Classic Rock')!;
    a.library.rename(rock.id, 'my rock');
    read.release();
    await start;
    await a.client.flush();
    expect(names(a.library)).toEqual(['my rock', 'theirs']);
    expect(nameIn(model, d, '/s', rock.id)).toBe('my rock');
    expect(model.merged(d.dir('/s', libraryDataset))[rock.id]?.kind).toBe('playlist');
  });
});

describe('a close or a kill after an edit whose write waits behind a long read', () => {
  type Moment = 'pass' | 'join' | 'first join' | 'before the first pass';
  /**
   * A page whose next store read and every store command after it wait until released: the read
   * of a pass, of the first join of a start, or of the first join ever of a store that another
   * device already holds.
   */
  async function heldPage(model: SyncStoreModel, moment: Moment) {
    const join = moment === 'pass';
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    if (moment === 'first join') model.device('other', now).write('/s', libraryDataset, logged('x', 'before'));
    else await (await open(d, { tavroRoot: '/s' })).client.run('start');
    const a = await open(d, { tavroRoot: '/s' });
    if (join) await a.client.run('start');
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let reading = false;
    d.gate = (name) => {
      if (name === 'tavsync_read') reading = true;
      return reading && name.startsWith('tavsync_') ? gate : undefined;
    };
    if (moment !== 'before the first pass') void a.client.run(join ? 'manual' : 'start');
    await settle();
    return { d, a, release };
  }

  it.each<[string, Moment]>([
    ['a joined page: its write waits behind the read of a pass', 'pass'],
    ['a page whose first join is still reading', 'join'],
    ['a device joining a store another device holds, still reading', 'first join'],
    ['a page whose first pass has not begun', 'before the first pass'],
  ])('%s: killed after the library file was saved, the next start keeps the edit', async (_label, moment) => {
    const model = new SyncStoreModel();
    const { d, a } = await heldPage(model, moment);
    a.library.rename('x', 'edited before the kill');
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS + FLUSH_DELAY_MS);
    expect(d.files.get('library.jsonl')).toContain('edited before the kill');

    // Killed: the held commands never run. A new page starts on the same files.
    d.gate = undefined;
    const next = await open(d, { tavroRoot: '/s' });
    await next.client.run('start');
    expect(names(next.library)).toEqual(['edited before the kill', 'y']);
    expect(nameIn(model, d, '/s', 'x')).toBe('edited before the kill');
    expect(d.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it('an edit undone while its write waits: killed once that write landed, the next start keeps the undo', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    const a = await open(d, { tavroRoot: '/s' });
    await a.client.run('start');
    // Every write waits: the first is let through, the next (the undo's) never lands.
    const held: (() => void)[] = [];
    d.gate = (name) => (name === 'tavsync_write' ? new Promise<void>((go) => held.push(go)) : undefined);
    a.library.rename('x', 'renamed');
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    a.library.rename('x', 'before');
    a.client.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS + FLUSH_DELAY_MS);
    expect(d.files.get('library.jsonl')).not.toContain('renamed');
    held.shift()!();
    await settle();
    expect(nameIn(model, d, '/s', 'x')).toBe('renamed');

    // Killed: the undo's write never runs. A new page starts on the same files.
    d.gate = undefined;
    const next = await open(d, { tavroRoot: '/s' });
    await next.client.run('start');
    expect(names(next.library)).toEqual(['before', 'y']);
    expect(nameIn(model, d, '/s', 'x')).toBe('before');
  });

  it('an edit made before the first pass of a start is written by its join, not loaded over', async () => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    await (await open(d, { tavroRoot: '/s' })).client.run('start');
    const a = await open(d, { tavroRoot: '/s' });
    a.library.rename('x', 'edited at once');
    await a.client.run('start');
    expect(names(a.library)).toEqual(['edited at once', 'y']);
    expect(nameIn(model, d, '/s', 'x')).toBe('edited at once');
  });

  it('closing writes the pending save and the waiting write, then answers the window', async () => {
    const model = new SyncStoreModel();
    const { d, a, release } = await heldPage(model, 'pass');
    a.library.rename('x', 'edited just before closing');
    a.client.schedule();
    let answered = false;
    const closing = flushForClose({
      settings: { flush: () => undefined },
      library: a.library,
      sync: a.client,
      ready: async () => void (answered = true),
    });
    await settle();
    expect(d.files.get('library.jsonl')).toContain('edited just before closing');
    expect(answered).toBe(false);

    release();
    await closing;
    expect(answered).toBe(true);
    expect(nameIn(model, d, '/s', 'x')).toBe('edited just before closing');
  });
});

describe('a library save under way while a read of another device\'s change is loaded', () => {
  type Meeting = 'keeping its base' | 'asked during the load';
  it.each<[string, Meeting]>([
    ['the save waits to keep its base while the read is loaded', 'keeping its base'],
    ['the save is asked while the read is loaded in slices', 'asked during the load'],
  ])('%s: killed once that save landed, the next start keeps the other device\'s change and the edit', async (_label, meeting) => {
    const model = new SyncStoreModel();
    const d = model.device('a', now);
    d.files.set('library.jsonl', libText(clip('x', 'before'), clip('y')));
    // Once armed, the edit's save may wait while it keeps the base; the later save of the load never lands.
    const write = d.api.storeWrite;
    const held: (() => void)[] = [];
    let armed = false;
    let saves = 0;
    d.api.storeWrite = async (name: string, text: string) => {
      if (armed && meeting === 'keeping its base' && name === SYNC_BASE_FILE && held.length === 0) await new Promise<void>((go) => held.push(go));
      if (armed && name === 'library.jsonl' && ++saves > 1) return new Promise<never>(() => undefined);
      return write(name, text);
    };
    const a = await open(d, { tavroRoot: '/s' });
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    armed = true;
    a.library.rename('y', 'edited');
    clock += 1_000;
    // A new record too: the read is loaded whole.
    const elsewhere = () => model.device('other', now).write('/s', libraryDataset, [...logged('x', 'renamed elsewhere'), ...logged('z', 'added elsewhere')]);
    if (meeting === 'keeping its base') {
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
      expect(held).toHaveLength(1);
      elsewhere();
      await a.client.run('changed');
      held[0]();
    } else {
      await a.client.flush();
      elsewhere();
      // The load pauses for the page between slices; the save is asked meanwhile.
      let t = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => (t += 10));
      const load = a.library.loadTextInSlices.bind(a.library);
      let loading = false;
      a.library.loadTextInSlices = function* (text: string, changed: boolean) {
        loading = true;
        yield;
        return yield* load(text, changed);
      };
      const pass = a.client.run('changed');
      for (let i = 0; i < 200 && !loading; i++) await Promise.resolve();
      expect(loading).toBe(true);
      const saved = a.library.flush();
      await vi.advanceTimersByTimeAsync(0);
      await Promise.all([pass, saved]);
    }
    expect(names(a.library).sort()).toEqual(['added elsewhere', 'edited', 'renamed elsewhere']);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(d.files.get('library.jsonl')).toContain('"edited"');
    expect(d.files.get('library.jsonl')).not.toContain('renamed elsewhere');

    // Killed: the load's save never lands. A new page starts on the same files.
    d.api.storeWrite = write;
    const next = await open(d, { tavroRoot: '/s' });
    await next.client.run('start');
    expect(names(next.library).sort()).toEqual(['added elsewhere', 'edited', 'renamed elsewhere']);
    expect(nameIn(model, d, '/s', 'x')).toBe('renamed elsewhere');
  });
});

/** a joined on folder /s with `library`, and b joined beside it with no library of its own. */
async function joinedPair(library: string) {
  const model = new SyncStoreModel();
  const da = model.device('a', now);
  da.files.set('library.jsonl', library);
  const a = await open(da, { tavroRoot: '/s' });
  await a.client.run('start');
  const db = model.device('b', now);
  db.files.set('library.jsonl', libText());
  const b = await open(db, { tavroRoot: '/s' });
  await b.client.run('start');
  return { model, da, a, b };
}

const folder = (id: string, name: string, ...children: LibraryNode[]): LibraryNode => ({ kind: 'folder', id, name, children });

describe('a close within the debounce of an edit that leaves a field null', () => {
  const parentIn = (model: SyncStoreModel, d: ModelDevice, key: string) => model.merged(d.dir('/s', libraryDataset))[key]?.parent ?? null;
  const close = (a: SyncDevice) => flushForClose({ settings: { flush: () => undefined }, library: a.library, sync: a.client, ready: async () => undefined });

  /** While a is closed, b takes `id` into folder G; then a starts again. */
  async function movedWhileClosed(model: SyncStoreModel, da: ModelDevice, b: SyncDevice, id: string): Promise<SyncDevice> {
    clock += 1_000;
    await b.client.run('manual');
    expect(b.library.move(id, 'g')).toBe(true);
    await b.client.flush();
    expect(parentIn(model, da, id)).toBe('g');
    clock += 1_000;
    const next = await open(da, { tavroRoot: '/s' });
    await next.client.run('start');
    await b.client.run('manual');
    expect(parentIn(model, da, id)).toBe('g');
    for (const p of [next, b]) expect(p.library.parentOf(id)).toBe('g');
    expect(da.files.has(SYNC_BASE_FILE)).toBe(false);
    return next;
  }

  it.each<[string, (a: SyncDevice) => string]>([
    ['a folder made at the top level', (a) => a.library.addFolder(null, 'made then closed')!],
    ['an item moved to the top level', (a) => (a.library.move('y', null), 'y')],
    ['a folder moved to the top level', (a) => (a.library.move('h', null), 'h')],
  ])('%s: no base is left, and a move made elsewhere while closed stays on both devices', async (_label, edit) => {
    const { model, da, a, b } = await joinedPair(libText(folder('f', 'F', clip('y'), folder('h', 'H')), folder('g', 'G'), clip('x')));
    clock += 1_000;
    const id = edit(a);
    await close(a);
    expect(parentIn(model, da, id)).toBeNull();
    expect(da.files.has(SYNC_BASE_FILE)).toBe(false);
    await movedWhileClosed(model, da, b, id);
  });

  it('a base an earlier run left with a top-level parent missing: a move made elsewhere stays', async () => {
    const lib = libText(folder('f', 'F'), folder('g', 'G'));
    const { model, da, b } = await joinedPair(lib);
    // As a build that wrote the base without the null parent left it after a close.
    da.files.set(SYNC_BASE_FILE, lib.replace(/"parent":null,/g, ''));
    await movedWhileClosed(model, da, b, 'f');
  });

  it('the write lands while the file is on its way to disk, then a close: no base is left, and a move made elsewhere stays', async () => {
    const { model, da, a, b } = await joinedPair(libText(folder('g', 'G'), clip('x')));
    // The library file's write waits until the sync write has landed.
    const write = da.api.storeWrite;
    let landed: () => void = () => undefined;
    const writeLanded = new Promise<void>((go) => (landed = go));
    let saving = false;
    da.api.storeWrite = async (name: string, text: string) => {
      if (name === 'library.jsonl') {
        saving = true;
        await writeLanded;
      }
      return write(name, text);
    };
    let writing: () => void = () => undefined;
    const fileSaving = new Promise<void>((go) => (writing = go));
    da.gate = (name) => (name === 'tavsync_write' ? fileSaving : undefined);

    clock += 1_000;
    const id = a.library.addFolder(null, 'made while saving')!;
    const saved = a.library.flush();
    const flushed = a.client.flush();
    await settle();
    expect(saving).toBe(true);
    writing();
    await flushed;
    expect(parentIn(model, da, id)).toBeNull();
    landed();
    await saved;
    await close(a);
    da.api.storeWrite = write;
    da.gate = undefined;
    expect(da.files.has(SYNC_BASE_FILE)).toBe(false);
    await movedWhileClosed(model, da, b, id);
  });
});

interface UndoCase {
  /** What a deletes, one by one. */
  deleted: string[];
  /** What b does once it read the delete. */
  meanwhile: (b: LibraryStore) => void;
  /** Per record: its name and the folder holding it on both devices after the undo; absent: gone. */
  want: Record<string, { name: string; parent: string | null; fav?: true } | undefined>;
}

describe('the undo of a delete, another device editing meanwhile', () => {
  it.each<[string, UndoCase]>([
    [
      'one item deleted, another renamed elsewhere',
      {
        deleted: ['x'],
        meanwhile: (b) => b.rename('y', 'renamed on b'),
        want: { x: { name: 'x', parent: 'f' }, y: { name: 'renamed on b', parent: 'f' }, f: { name: 'F', parent: null } },
      },
    ],
    [
      'a folder deleted, an item elsewhere renamed',
      {
        deleted: ['f'],
        meanwhile: (b) => b.rename('z', 'renamed on b'),
        want: { x: { name: 'x', parent: 'f' }, y: { name: 'y', parent: 'f' }, f: { name: 'F', parent: null }, z: { name: 'renamed on b', parent: null } },
      },
    ],
    [
      'three items deleted at once, a fourth starred elsewhere',
      {
        deleted: ['a', 'b', 'c'],
        meanwhile: (b) => b.toggleFav('d'),
        want: { a: { name: 'a', parent: 'g' }, b: { name: 'b', parent: 'g' }, c: { name: 'c', parent: 'g' }, d: { name: 'd', parent: 'g', fav: true } },
      },
    ],
    [
      'the folder that held it deleted elsewhere',
      {
        deleted: ['x'],
        meanwhile: (b) => b.remove('f'),
        want: { x: { name: 'x', parent: null }, y: undefined, f: undefined, z: { name: 'z', parent: null } },
      },
    ],
  ])('%s', async (_label, c) => {
    const { model, da, a, b } = await joinedPair(libText(folder('f', 'F', clip('x'), clip('y')), folder('g', 'G', clip('a'), clip('b'), clip('c'), clip('d')), clip('z')));

    clock += 1_000;
    a.library.snapshot('삭제 전');
    const removed = c.deleted.map((id) => a.library.remove(id)!);
    await a.client.flush();
    clock += 1_000;
    await b.client.run('manual');
    c.meanwhile(b.library);
    await b.client.flush();
    clock += 1_000;
    await a.client.run('manual');

    clock += 1_000;
    expect(a.library.restoreRemoved(removed)).toBe(c.deleted.length);
    await a.client.flush();
    await b.client.run('manual');
    await a.client.run('manual');

    const merged = model.merged(da.dir('/s', libraryDataset));
    for (const [id, want] of Object.entries(c.want)) {
      for (const p of [a, b]) {
        const node = p.library.find(id);
        expect(node && { name: node.name, parent: p.library.parentOf(id), ...('fav' in node && node.fav ? { fav: true } : {}) }).toEqual(want);
      }
      if (want) expect(merged[id]?.name).toBe(want.name);
    }
    expect(a.library.text()).toBe(b.library.text());
  });
});
