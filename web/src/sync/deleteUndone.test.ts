// The undo of a delete on two devices over one store: what the delete took out comes back, and
// whatever the other device changed meanwhile stays, on both.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { LibraryNode } from '../library/format';
import type { LibraryStore } from '../library/libraryStore.svelte';
import { clip, libText, openSyncDevice, restoreTimersAndIds, useFakeTimersAndIds } from '../test/syncDevices';
import { SyncStoreModel } from '../test/syncStoreModel';
import { libraryDataset } from './records';

let clock = 1_700_000_000_000;
const now = () => clock;

beforeEach(() => {
  clock = 1_700_000_000_000;
  useFakeTimersAndIds();
});

afterEach(restoreTimersAndIds);

const folder = (id: string, name: string, ...children: LibraryNode[]): LibraryNode => ({ kind: 'folder', id, name, children });

interface Case {
  /** What a deletes, one by one. */
  deleted: string[];
  /** What b does once it read the delete. */
  meanwhile: (b: LibraryStore) => void;
  /** Per record: its name and the folder holding it on both devices after the undo; absent: gone. */
  want: Record<string, { name: string; parent: string | null; fav?: true } | undefined>;
}

describe('the undo of a delete, another device editing meanwhile', () => {
  it.each<[string, Case]>([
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
    const model = new SyncStoreModel();
    const da = model.device('a', now);
    da.files.set('library.jsonl', libText(folder('f', 'F', clip('x'), clip('y')), folder('g', 'G', clip('a'), clip('b'), clip('c'), clip('d')), clip('z')));
    const a = await openSyncDevice(da, now, { tavroRoot: '/s' });
    await a.client.run('start');
    const db = model.device('b', now);
    db.files.set('library.jsonl', libText());
    const b = await openSyncDevice(db, now, { tavroRoot: '/s' });
    await b.client.run('start');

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
