import { describe, expect, it } from 'vitest';
import { serializeLibrary, type LibraryNode, type SortModes } from '../library/format';
import {
  applyOps,
  changedRecords,
  diffAsRead,
  diffRecords,
  libraryToRecords,
  mergeItemFields,
  mergeLibraryTexts,
  missingRecordOps,
  readLibraryItems,
  recordsToLibrary,
  stableJson,
  toRecordMap,
  type RecordsObject,
} from './records';

const HEADER = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}';
const lines = (...ls: unknown[]) => ls.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n';
/** Plain objects, for comparing with toEqual (fields have no prototype). */
const plain = (m: Map<string, object>) => JSON.parse(JSON.stringify(Object.fromEntries(m))) as unknown;
const map = (o: object) => toRecordMap(o as RecordsObject);

describe('stableJson', () => {
  it.each([
    ['absent', undefined, '∅'],
    ['null', null, 'null'],
    ['number', 1.5, '1.5'],
    ['large number in shortest form', 1e21, '1e+21'],
    ['text with escapes and Hangul', 'a"\\\n한', '"a\\"\\\\\\n한"'],
    ['array keeps its order', [2, 1, { b: 1, a: 2 }], '[2,1,{"a":2,"b":1}]'],
    ['object members sorted, nested too', { b: { d: 1, c: 2 }, a: [] }, '{"a":[],"b":{"c":2,"d":1}}'],
  ])('%s', (_name, value, want) => {
    expect(stableJson(value)).toBe(want);
  });

  it('tells null from absent and ignores member order', () => {
    expect(stableJson(null)).not.toBe(stableJson(undefined));
    expect(stableJson({ x: 1, y: [1, 2] })).toBe(stableJson({ y: [1, 2], x: 1 }));
    expect(stableJson([1, 2])).not.toBe(stableJson([2, 1]));
  });
});

describe('libraryToRecords', () => {
  it.each([
    ['a header alone gives nothing', lines(HEADER), {}],
    ['a header with rootSort gives @root only', lines({ t: 'lib', kind: 'kinvale', rootSort: 'name' }), { '@root': { rootSort: 'name' } }],
    ['a later header with rootSort replaces, one without keeps', lines({ t: 'lib', rootSort: 'a' }, { t: 'lib', rootSort: 'b' }, { t: 'lib' }), { '@root': { rootSort: 'b' } }],
    ['a non-text rootSort is no record', lines({ t: 'lib', rootSort: 3 }), {}],
    ['not JSON', lines(HEADER, '{"id":"a",', 'garbage'), {}],
    ['array, null, scalar', lines('[{"id":"a"}]', 'null', '"x"', '7'), {}],
    ['another text t', lines({ t: 'meta', id: 'a' }), {}],
    ['no text id, empty id', lines({ id: 5, name: 'x' }, { name: 'y' }, { id: '', name: 'z' }), {}],
    ['a node claiming @root', lines({ id: '@root', rootSort: 'x' }), {}],
    ['a repeated id keeps the last line', lines({ id: 'a', name: 'one' }, { id: 'a', name: 'two' }), { a: { name: 'two' } }],
    ['blank lines and CRLF', '\r\n  {"id":"a","name":"x"}\r\n\r\n', { a: { name: 'x' } }],
    ['a non-text t other than "lib" still counts as a node', lines({ id: 'a', t: 1 }), { a: { t: 1 } }],
  ])('%s', (_name, text, want) => {
    expect(plain(libraryToRecords(text))).toEqual(want);
  });

  it('keeps every member of a node but its id, in order, and keys like __proto__ as plain data', () => {
    const m = libraryToRecords(lines('{"id":"__proto__","parent":null,"rank":"V","kind":"clip","extra":{"k":[1]}}'));
    expect([...m.keys()]).toEqual(['__proto__']);
    expect(Object.keys(m.get('__proto__')!)).toEqual(['parent', 'rank', 'kind', 'extra']);
    expect(m.get('__proto__')!.extra).toEqual({ k: [1] });
  });
});

describe('recordsToLibrary', () => {
  it.each([
    ['empty records: header only', {}, HEADER + '\n'],
    ['rootSort from @root', { '@root': { rootSort: 'name' } }, '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3,"rootSort":"name"}\n'],
    ['@root without a text rootSort', { '@root': { rootSort: 1 } }, HEADER + '\n'],
    [
      'lines sorted by id, id first, fields in the given order',
      { b: { rank: 'V', name: 'B' }, A: { name: 'A' }, a: {} },
      lines(HEADER, '{"id":"A","name":"A"}', '{"id":"a"}', '{"id":"b","rank":"V","name":"B"}'),
    ],
    ['a field named id never gives a second id', { a: { id: 'b', name: 'x' } }, lines(HEADER, '{"id":"a","name":"x"}')],
  ])('%s', (_name, records, want) => {
    expect(recordsToLibrary(records as RecordsObject)).toBe(want);
    expect(recordsToLibrary(map(records))).toBe(want);
  });
});

describe('diffRecords', () => {
  it.each<[string, object, object, unknown[]]>([
    ['equal maps', { a: { x: 1 } }, { a: { x: 1 } }, []],
    ['nested member order', { a: { x: { p: 1, q: [1, { r: 2, s: 3 }] } } }, { a: { x: { q: [1, { s: 3, r: 2 }], p: 1 } } }, []],
    ['array order matters', { a: { x: [1, 2] } }, { a: { x: [2, 1] } }, [{ r: 'a', f: 'x', v: [2, 1] }]],
    ['a new record: every field, names sorted', {}, { a: { z: 1, b: null } }, [{ r: 'a', f: 'b', v: null }, { r: 'a', f: 'z', v: 1 }]],
    ['a removed record: one removal without f', { a: { x: 1 } }, {}, [{ r: 'a', v: null }]],
    ['a vanished @root: its fields cleared', { '@root': { rootSort: 'name' } }, {}, [{ r: '@root', f: 'rootSort', v: null }]],
    ['a removed field', { a: { x: 1, y: 2 } }, { a: { x: 1 } }, [{ r: 'a', f: 'y', v: null }]],
    ['null to absent is a change', { a: { x: null } }, { a: {} }, [{ r: 'a', f: 'x', v: null }]],
    ['absent to null is a change', { a: {} }, { a: { x: null } }, [{ r: 'a', f: 'x', v: null }]],
    ['1 and 1.0 are the same number', { a: { x: 1 } }, { a: { x: 1.0 } }, []],
    ['a text is not a number', { a: { x: 1 } }, { a: { x: '1' } }, [{ r: 'a', f: 'x', v: '1' }]],
    [
      'records in key order, fields in name order',
      { c: { x: 1 }, a: { y: 1 } },
      { b: { k: 1 }, a: { y: 2, b: true } },
      [{ r: 'a', f: 'b', v: true }, { r: 'a', f: 'y', v: 2 }, { r: 'b', f: 'k', v: 1 }, { r: 'c', v: null }],
    ],
  ])('%s', (_name, prev, next, want) => {
    expect(diffRecords(map(prev), map(next))).toEqual(want);
  });

  it('applying the diff to the old records gives the new library', () => {
    const prev = libraryToRecords(lines({ t: 'lib', rootSort: 'name' }, { id: 'a', name: 'x', n: null }, { id: 'b', k: 1 }));
    const next = libraryToRecords(lines(HEADER, { id: 'a', name: 'y' }, { id: 'c', k: [1] }));
    const applied = applyOps(prev, diffRecords(prev, next));
    expect(recordsToLibrary(applied)).toBe(recordsToLibrary(next));
    // As in the store's view, cleared fields leave "@root" present but empty.
    expect(plain(applied)).toEqual({ ...(plain(next) as object), '@root': {} });
  });
});

describe('diffAsRead', () => {
  const F = { kind: 'folder', name: 'F', rank: 'V' };
  const C = { kind: 'clip', videoId: 'vvvvvvvvvvv', name: 'c', url: 'u', rank: 'V' };
  const P = { kind: 'playlist', listId: 'PLx', name: 'p', url: 'u', rank: 'V' };
  // Each row: a record of the log's view and of the library file, and the fields that differ.
  it.each<[string, object, object, string[]]>([
    ['a top-level parent, null or missing', { ...F, parent: null }, F, []],
    ['a parent that is empty or the node itself reads as top level', { ...C, parent: '' }, { ...C, parent: 'a' }, []],
    ['a parent that names a folder', { ...F, parent: 'g' }, { ...F, parent: null }, ['parent']],
    ['author and thumb, empty, null or missing', { ...C, author: '', thumb: null }, C, []],
    ['addedAt null or a text, or missing', { ...P, addedAt: null, count: '12' }, P, []],
    ['stars: false, null or missing', { ...C, fav: false, mark: null }, C, []],
    ['a star set', C, { ...C, fav: true }, ['fav']],
    ['a count on a clip is none', { ...C, count: 3 }, C, []],
    ['a count on a playlist', { ...P, count: 3 }, P, ['count']],
    ['a url missing or empty', { ...C, url: '' }, { ...C, url: undefined }, []],
    ['the manual sort, or none', { ...F, sort: 'manual' }, { ...F, sort: null }, []],
    ['a sort mode set', F, { ...F, sort: 'name' }, ['sort']],
    ['an invalid rank, or none', { ...F, rank: 'V0' }, { ...F, rank: null }, []],
    ['a folder without a name is the default one', { ...F, name: '' }, { ...F, name: '폴더' }, []],
    ['a member no node has', { ...C, extra: 1 }, C, []],
    ['a line that cannot be a node: null and missing alike', { kind: 'gone', x: null }, { kind: 'gone' }, []],
    ['a line that cannot be a node: a member set', { kind: 'gone', x: 1 }, { kind: 'gone' }, ['x']],
  ])('%s', (_name, log, file, want) => {
    expect(diffAsRead(map({ a: log }), map({ a: file })).map((op) => op.f)).toEqual(want);
  });

  it.each<[string, object, object, unknown[]]>([
    ['a record new to the log is written whole, a top-level parent too', {}, { a: { ...F, parent: null } }, [{ r: 'a', f: 'kind', v: 'folder' }, { r: 'a', f: 'name', v: 'F' }, { r: 'a', f: 'parent', v: null }, { r: 'a', f: 'rank', v: 'V' }]],
    ['a record the file lacks is removed', { a: F }, {}, [{ r: 'a', v: null }]],
    ['a root sort of "manual" is none', { '@root': { rootSort: 'manual' } }, {}, []],
    ['a root sort set', {}, { '@root': { rootSort: 'name' } }, [{ r: '@root', f: 'rootSort', v: 'name' }]],
  ])('%s', (_name, log, file, want) => {
    expect(diffAsRead(map(log), map(file))).toEqual(want);
  });
});

describe('changedRecords', () => {
  const applied = toRecordMap({ '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A', parent: null }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } } });
  it.each<[string, RecordsObject, Record<string, object> | null]>([
    ['the same records', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A' }, b: { kind: 'clip', name: 'B', img: { h: 2, w: 1 } } }, {}],
    ['a renamed record', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A2' }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } } }, { a: { kind: 'clip', name: 'A2' } }],
    ['a field added', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A', fav: true }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } } }, { a: { kind: 'clip', name: 'A', fav: true } }],
    ['a field cleared', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A' }, b: { kind: 'clip', name: 'B' } }, { b: { kind: 'clip', name: 'B' } }],
    ['a nested value changed', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A' }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 3 } } }, { b: { kind: 'clip', name: 'B', img: { w: 1, h: 3 } } }],
    ['a record added', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A' }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } }, c: { kind: 'clip' } }, null],
    ['a record removed', { '@root': { rootSort: 'name' }, a: { kind: 'clip', name: 'A' } }, null],
    ['the library-level record changed', { '@root': { rootSort: 'views' }, a: { kind: 'clip', name: 'A' }, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } } }, null],
    ['a record that is not an object', { '@root': { rootSort: 'name' }, a: 7 as never, b: { kind: 'clip', name: 'B', img: { w: 1, h: 2 } } }, null],
  ])('%s', (_label, store, want) => {
    const got = changedRecords(applied, store);
    expect(got === null ? null : Object.fromEntries(got)).toEqual(want);
  });
});

describe('missingRecordOps', () => {
  it('writes only local records the store lacks, never @root, whole and sorted', () => {
    const store = { a: { name: 'store' } };
    const local = map({ '@root': { rootSort: 'name' }, a: { name: 'local' }, c: { y: 2, x: 1 }, b: { z: 0 } });
    expect(missingRecordOps(store, local)).toEqual([
      { r: 'b', f: 'z', v: 0 },
      { r: 'c', f: 'x', v: 1 },
      { r: 'c', f: 'y', v: 2 },
    ]);
    expect(missingRecordOps(local, local)).toEqual([]);
  });
});

describe('three-way merge of library texts', () => {
  const item = (id: string, extra: object = {}) => ({ id, kind: 'clip', name: id, ...extra });

  it.each<[string, object[], object[], object[], object[]]>([
    ['an item only remote is taken', [], [], [item('r')], [item('r')]],
    ['an item only local is kept', [], [item('l')], [], [item('l')]],
    ['removed remotely, unchanged locally: dropped', [item('a')], [item('a')], [], []],
    ['removed locally, unchanged remotely: dropped', [item('a')], [], [item('a')], []],
    ['removed locally, changed remotely: the remote version', [item('a')], [], [item('a', { name: 'R' })], [item('a', { name: 'R' })]],
    ['changed remotely only', [item('a')], [item('a')], [item('a', { fav: true })], [item('a', { fav: true })]],
    [
      'changed on both sides: field by field, local wins a field both changed',
      [item('a', { name: 'base', thumb: 't0' })],
      [item('a', { name: 'L', thumb: 't0', fav: true })],
      [item('a', { name: 'R', thumb: 't1' })],
      [{ id: 'a', kind: 'clip', name: 'L', thumb: 't1', fav: true }],
    ],
    ['added on both sides differently, no base: merged', [], [item('a', { name: 'L' })], [item('a', { author: 'R' })], [{ id: 'a', kind: 'clip', name: 'L', author: 'R' }]],
    ['items come out sorted by id', [], [item('b'), item('a')], [item('c')], [item('a'), item('b'), item('c')]],
  ])('%s', (_name, base, local, remote, want) => {
    const text = (items: object[]) => lines(HEADER, ...items);
    expect(mergeLibraryTexts(text(base), text(local), text(remote))).toBe(lines(HEADER, ...want));
  });

  it('merges headers when both sides have one, else takes whichever exists', () => {
    const h = (extra: object) => ({ t: 'lib', app: 'brindle-wood', kind: 'kinvale', version: 3, ...extra });
    const merged = mergeLibraryTexts(lines(h({})), lines(h({})), lines(h({ rootSort: 'name' })));
    expect(merged).toBe(lines(h({ rootSort: 'name' })));
    expect(mergeLibraryTexts(null, '', lines(h({ rootSort: 'x' }), item('a')))).toBe(lines(h({ rootSort: 'x' }), item('a')));
    expect(mergeLibraryTexts(undefined, 'junk', '')).toBe(lines(HEADER));
  });

  it('reads items by any text id and the last header', () => {
    const { header, items } = readLibraryItems(lines({ t: 'lib', n: 1 }, { id: '', a: 1 }, { t: 'x', id: 'b' }, { t: 'lib', n: 2 }, { id: 'c' }, { id: 'c', v: 2 }));
    expect(header).toEqual({ t: 'lib', n: 2 });
    expect([...items.keys()]).toEqual(['', 'c']);
    expect(items.get('c')).toEqual({ id: 'c', v: 2 });
    expect(readLibraryItems(undefined).items.size).toBe(0);
  });

  it('orders merged fields local, remote, base and leaves out absent results', () => {
    const out = mergeItemFields({ gone: 1, z: 0 }, { b: 1 }, { a: 1, gone: 1, z: 0 });
    expect(Object.keys(out)).toEqual(['b', 'a']);
  });
});

// ---- a seeded random library survives records and back unchanged ----

function seededRandom(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function randomLibrary(random: () => number, count: number): { nodes: LibraryNode[]; sortModes: SortModes } {
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(random() * xs.length)];
  const names = ['노래 "하나"', 'a\\b', 'Ünïcode ✓', 'plain', '\ttab'];
  const folders: LibraryNode[][] = [];
  const nodes: LibraryNode[] = [];
  const sortModes: SortModes = {};
  if (random() < 0.5) sortModes[''] = pick(['name', 'views']);
  for (let i = 0; i < count; i++) {
    const into = folders.length > 0 && random() < 0.7 ? pick(folders) : nodes;
    const id = Math.floor(random() * 1e9).toString(36) + i;
    const r = random();
    if (r < 0.2) {
      const children: LibraryNode[] = [];
      into.push({ kind: 'folder', id, name: pick(names), children });
      folders.push(children);
      if (random() < 0.3) sortModes[id] = 'name';
    } else if (r < 0.5) {
      into.push({ kind: 'playlist', id, listId: 'PL' + i, name: pick(names), url: 'u' + i, ...(random() < 0.5 ? { count: Math.floor(random() * 500) } : {}), ...(random() < 0.3 ? { fav: true as const } : {}) });
    } else {
      into.push({ kind: 'clip', id, videoId: 'v' + i, name: pick(names), url: '', ...(random() < 0.5 ? { author: pick(names), thumb: 't' } : {}), ...(random() < 0.5 ? { addedAt: 1.7e12 + i } : {}), ...(random() < 0.2 ? { mark: true as const } : {}) });
    }
  }
  return { nodes, sortModes };
}

describe('library text through records', () => {
  it.each([1, 2, 3, 4, 5])('seed %i: library -> records -> library gives the same text', (seed) => {
    const text = serializeLibrary(randomLibrary(seededRandom(seed), 120), new Map());
    const records = libraryToRecords(text);
    expect(recordsToLibrary(records)).toBe(text);
    expect(diffRecords(records, libraryToRecords(recordsToLibrary(records)))).toEqual([]);
  });
});
