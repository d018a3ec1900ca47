// Library load, save and edit-then-save cases, engine-neutral: the same code runs in node and
// in the JavaScriptCore shell (bench/library.sh), one case per fresh worker or process, so no
// case pays for what an earlier one left on the heap.

import { forgetWrittenLines, parseLibrary, serializeLibrary, type LibraryNode } from './format';
import { LibraryStore } from './libraryStore.svelte';

/** Ids shaped like the random ones the program gives, the same on every run for a prefix. */
function idMaker(prefix: string): () => string {
  let seed = 0x2545f491;
  for (let i = 0; i < prefix.length; i++) seed = Math.imul(seed ^ prefix.charCodeAt(i), 0x85ebca6b);
  let k = 0;
  const word = (): string => {
    let x = (seed + Math.imul(++k, 0x9e3779b9)) | 0;
    x = Math.imul(x ^ (x >>> 16), 0x85ebca6b);
    x = Math.imul(x ^ (x >>> 13), 0xc2b2ae35);
    return ((x ^ (x >>> 16)) >>> 0).toString(16).padStart(8, '0');
  };
  return () => {
    const a = word();
    const b = word();
    const c = word();
    return `${a}-${b.slice(0, 4)}-4${b.slice(5)}-${c.slice(0, 4)}-${c.slice(4)}${word()}`;
  };
}

/** A library of about n nodes: folders of 40 items, nested three deep in places. */
export function makeLibrary(n: number, prefix = 'n'): LibraryNode[] {
  let id = 0;
  const uuid = idMaker(prefix);
  const next = () => {
    id++;
    return uuid();
  };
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

/**
 * The text of a library of about n nodes whose ids start with prefix, flat as the page receives
 * it from the bridge (decoded from the answer's JSON), not the rope that writing it leaves behind,
 * which the timed work would otherwise have to flatten first.
 */
export function libraryText(n: number, prefix = 'n'): string {
  return JSON.parse(JSON.stringify(serializeLibrary({ nodes: makeLibrary(n, prefix), sortModes: {} }, new Map()))) as string;
}

// Saves go nowhere: the figures are for the interface's own work.
const quietApi = { storeRead: async () => null, storeWrite: async () => null };

interface Case {
  /** Untimed, once. */
  setup(size: number): unknown;
  /** Untimed, before each run. */
  prepare?(ctx: unknown, run: number): void;
  run(ctx: unknown): void;
}

/** Each run gets a library with ids of its own, as a start-up does: no line was written for it. */
interface Fresh {
  size: number;
  text: string;
}

/** Making the text writes it: the writer then forgets it, as a page that has just started knows no line. */
function freshText(ctx: Fresh, run: number): void {
  ctx.text = '';
  ctx.text = libraryText(ctx.size, `r${run}_`);
  forgetWrittenLines();
}

export const CASES: Record<string, Case> = {
  'floor: JSON.parse of every line': {
    setup: (size) => libraryText(size),
    run: (text) => {
      for (const l of (text as string).split('\n')) if (l) JSON.parse(l);
    },
  },
  'floor: JSON.stringify of every line': {
    setup: (size) =>
      libraryText(size)
        .split('\n')
        .filter((l) => l)
        .map((l) => JSON.parse(l) as unknown),
    run: (records) => {
      let out = '';
      for (const r of records as unknown[]) out += JSON.stringify(r) + '\n';
      if (out.length === 0) throw new Error('nothing written');
    },
  },
  'load: text to tree': {
    setup: (size): Fresh => ({ size, text: '' }),
    prepare: (ctx, run) => freshText(ctx as Fresh, run),
    run: (ctx) => {
      parseLibrary((ctx as Fresh).text);
    },
  },
  'save: a tree not written before': {
    setup: (size) => ({ size, parsed: null as ReturnType<typeof parseLibrary> }),
    prepare: (ctx, run) => {
      const c = ctx as { size: number; parsed: ReturnType<typeof parseLibrary> };
      c.parsed = null;
      const text = libraryText(c.size, `r${run}_`);
      forgetWrittenLines();
      c.parsed = parseLibrary(text);
      // Nor the lines just read: every line is turned into JSON.
      forgetWrittenLines();
    },
    run: (ctx) => {
      const p = (ctx as { parsed: ReturnType<typeof parseLibrary> }).parsed!;
      serializeLibrary(p.data, p.ranks);
    },
  },
  'start: the store reads the file and writes it back': {
    setup: (size) => ({ size, text: '', store: new LibraryStore(quietApi as never) }),
    prepare: (ctx, run) => freshText(ctx as Fresh, run),
    run: (ctx) => {
      const c = ctx as Fresh & { store: LibraryStore };
      c.store.loadText(c.text, false);
    },
  },
  'edit and save: move one node, then write the text': {
    setup: (size) => {
      const store = new LibraryStore(quietApi as never);
      store.loadText(libraryText(size), false);
      return store;
    },
    run: (ctx) => {
      const store = ctx as LibraryStore;
      const first = store.nodes[0];
      if (first.kind === 'folder' && first.children.length > 1) store.move(first.children[0].id, first.id, -1);
      store.text();
    },
  },
};

export const SIZES = [10_000, 50_000];

export interface CaseResult {
  name: string;
  size: number;
  /** Milliseconds of each timed run, in order; the first warm-up run apart. */
  first: number;
  runs: number[];
}

/** Runs one case: warm-up runs, then timed ones, the heap collected before each where possible. */
export function runCase(name: string, size: number, now: () => number, gc?: () => void): CaseResult {
  const c = CASES[name];
  if (!c) throw new Error(`no case ${name}`);
  const warm = size >= 50_000 ? 2 : 3;
  const timed = size >= 50_000 ? 7 : 15;
  const ctx = c.setup(size);
  let first = 0;
  const runs: number[] = [];
  for (let i = 0; i < warm + timed; i++) {
    c.prepare?.(ctx, i);
    gc?.();
    const t0 = now();
    c.run(ctx);
    const ms = now() - t0;
    if (i === 0) first = ms;
    if (i >= warm) runs.push(ms);
  }
  return { name, size, first, runs };
}
