// The library is read at every start and written after every edit: both must stay in the
// millisecond range for libraries of tens of thousands of nodes.
import { bench, describe, vi } from 'vitest';

vi.mock('../shell/commandApi', () => import('./testApi'));

// Saves go nowhere: the figures are for the interface's own work.
const quietApi = { storeRead: async () => null, storeWrite: async () => null };

import { keepRanks, parseLibrary, rankBetween, serializeLibrary, type LibraryNode, type Ranks } from './format';
import { LibraryStore } from './libraryStore.svelte';

// Enough runs for a steady mean without minutes per case on the large libraries.
const RUNS = { time: 400, iterations: 8, warmupTime: 100, warmupIterations: 2 };

/** A library of about n nodes: folders of 40 items, nested three deep in places. */
function makeLibrary(n: number, prefix = 'n'): LibraryNode[] {
  let id = 0;
  const next = () => `${prefix}${(id++).toString(36).padStart(6, '0')}`;
  const top: LibraryNode[] = [];
  while (id < n) {
    const children: LibraryNode[] = [];
    for (let i = 0; i < 40 && id < n; i++) {
      children.push(
        i % 3 === 0
          ? { kind: 'playlist', id: next(), listId: `PL${id}xxxxxxxxxx`, name: `Playlist ${id} 모음`, url: `https://www.youtube.com/playlist?list=PL${id}`, count: id % 200, addedAt: 1_700_000_000_000 + id }
          : { kind: 'clip', id: next(), videoId: `v${id}`.padEnd(11, 'x'), name: `Song number ${id} — 노래`, url: `https://www.youtube.com/watch?v=v${id}`, author: `Channel ${id % 97}`, thumb: `https://i.ytimg.com/vi/v${id}/mqdefault.jpg`, addedAt: 1_700_000_000_000 + id, ...(id % 11 === 0 ? { fav: true as const } : {}) },
      );
    }
    const folder: LibraryNode = { kind: 'folder', id: next(), name: `Folder ${id}`, children };
    if (top.length > 0 && top.length % 5 === 0) {
      const host = top[top.length - 1];
      if (host.kind === 'folder') host.children.push(folder);
    } else top.push(folder);
  }
  return top;
}

for (const size of [1_000, 10_000, 50_000]) {
  describe(`${size.toLocaleString('en')} nodes`, () => {
    const nodes = makeLibrary(size);
    const ranks: Ranks = new Map();
    const text = serializeLibrary({ nodes, sortModes: {} }, ranks);
    const store = new LibraryStore(quietApi as never);
    store.loadText(text, false);
    bench('baseline: JSON.parse of every line', () => {
      for (const l of text.split('\n')) if (l) JSON.parse(l);
    }, RUNS);
    bench('load: parse the text into the tree', () => {
      parseLibrary(text);
    }, RUNS);
    bench('load: the store takes the text (parse, order, canonical text)', () => {
      store.loadText(text, false);
    }, RUNS);
    // Libraries with ids the store has not written lines for, as at start; four in turn, so
    // each is taken again only after its lines were let go.
    const unseen = [1, 2, 3, 4].map((k) => serializeLibrary({ nodes: makeLibrary(size, `u${k}`), sortModes: {} }, new Map()));
    let turn = 0;
    bench('load: the store takes a library it has not written before', () => {
      store.loadText(unseen[turn++ % unseen.length], false);
    }, RUNS);
    bench('save: serialise with the ranks kept', () => {
      serializeLibrary({ nodes, sortModes: {} }, ranks);
    }, RUNS);
    bench('export: serialise with fresh ranks', () => {
      serializeLibrary({ nodes, sortModes: {} }, new Map());
    }, RUNS);
    bench('edit and save: move one node, then write the text', () => {
      const first = store.nodes[0];
      if (first.kind === 'folder' && first.children.length > 1) store.move(first.children[0].id, first.id, -1);
      store.text();
    }, RUNS);
  });
}

describe('ranks for many siblings under one parent', () => {
  for (const count of [10_000, 50_000]) {
    const ids = Array.from({ length: count }, (_, i) => `s${i}`);
    const ranked: Ranks = new Map();
    keepRanks(ids, ranked);
    const moved = [ids[count - 1], ...ids.slice(0, -1)];
    bench(`${count.toLocaleString('en')} unranked siblings`, () => {
      keepRanks(ids, new Map());
    }, RUNS);
    bench(`${count.toLocaleString('en')} ranked siblings, one moved to the front`, () => {
      keepRanks(moved, new Map(ranked));
    }, RUNS);
  }
  bench('1,000 inserts before the first sibling', () => {
    let first = 'V';
    for (let i = 0; i < 1000; i++) first = rankBetween('', first);
  }, RUNS);
});
