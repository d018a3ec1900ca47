import { describe, expect, it } from 'vitest';
import { findNode } from './tree';
import {
  isValidRank,
  keepRanks,
  nodeRecord,
  parseLibrary,
  rankBetween,
  serializeLibrary,
  treeFromLines,
  type LibraryNode,
  type Ranks,
} from './format';

const HEADER = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}';

const clip = (id: string, extra: Record<string, unknown> = {}): LibraryNode =>
  ({ kind: 'clip', id, videoId: `v${id}`, name: `clip ${id}`, url: '', ...extra }) as LibraryNode;
const folder = (id: string, children: LibraryNode[] = [], name = `folder ${id}`): LibraryNode => ({
  kind: 'folder',
  id,
  name,
  children,
});

let seq = 0;
const freshId = () => `fresh-${++seq}`;

describe('rankBetween', () => {
  it.each([
    ['', '', 'V'],
    ['', 'V', 'G'],
    ['V', '', 'l'],
    ['', '1', '0V'],
    ['', '0V', '0G'],
    ['1', '2', '1V'],
    ['0V', '1', '0l'],
    ['1', '2V', '2'],
    ['V', 'V1', 'V0V'],
    ['y', 'z', 'yV'],
    ['z', '', 'zV'],
  ])('between %j and %j is %j', (a, b, want) => {
    const r = rankBetween(a, b);
    expect(r).toBe(want);
    expect(isValidRank(r)).toBe(true);
    if (a) expect(a < r).toBe(true);
    if (b) expect(r < b).toBe(true);
  });

  it.each([
    ['V', 'V', 'rankBetween: V >= V'],
    ['l', 'V', 'rankBetween: l >= V'],
    ['', '10', 'rankBetween: trailing 0'],
    ['V0', '', 'rankBetween: trailing 0'],
  ])('refuses %j, %j', (a, b, msg) => {
    expect(() => rankBetween(a, b)).toThrow(msg);
  });

  it('inserting before the first sibling again and again stays valid and ordered', () => {
    let first = '1';
    for (let i = 0; i < 300; i++) {
      const r = rankBetween('', first);
      expect(isValidRank(r)).toBe(true);
      expect(r < first).toBe(true);
      first = r;
    }
  });

  it('inserting after the last and between two close ranks stays valid', () => {
    let last = 'V';
    let lo = 'V';
    const hi = 'W';
    for (let i = 0; i < 300; i++) {
      last = rankBetween(last, '');
      lo = rankBetween(lo, hi);
      expect(isValidRank(last) && isValidRank(lo)).toBe(true);
      expect(lo < hi).toBe(true);
    }
  });
});

describe('isValidRank', () => {
  it.each([
    ['V', true],
    ['0V', true],
    ['zz', true],
    ['', false],
    ['V0', false],
    ['0', false],
    ['a-b', false],
    [5, false],
    [null, false],
  ])('%j -> %j', (v, want) => expect(isValidRank(v)).toBe(want));
});

describe('keepRanks', () => {
  const run = (stored: (string | undefined)[]): string[] => {
    const ids = stored.map((_, i) => `n${i}`);
    const ranks: Ranks = new Map();
    stored.forEach((r, i) => r !== undefined && ranks.set(ids[i], r));
    keepRanks(ids, ranks);
    return ids.map((id) => ranks.get(id)!);
  };

  it.each([
    { name: 'fresh ranks for one', stored: [undefined], want: ['V'] },
    { name: 'fresh ranks for two', stored: [undefined, undefined], want: ['V', 'l'] },
    { name: 'fresh ranks for three', stored: [undefined, undefined, undefined], want: ['G', 'V', 'l'] },
    { name: 'increasing ranks stay', stored: ['1', '5', 'x'], want: ['1', '5', 'x'] },
    { name: 'the middle of V, G, l is replaced', stored: ['V', 'G', 'l'], want: ['V', 'd', 'l'] },
    { name: 'invalid ranks are replaced', stored: ['V0', 'V', ''], want: ['G', 'V', 'l'] },
    { name: 'duplicates keep the first', stored: ['V', 'V', 'l'], want: ['V', 'd', 'l'] },
    { name: 'earliest run wins ties', stored: ['l', 'V'], want: ['l', 't'] },
  ])('$name', ({ stored, want }) => {
    expect(run(stored)).toEqual(want);
  });

  it('moving one node changes only that node', () => {
    const ids = ['a', 'b', 'c', 'd', 'e'];
    const ranks: Ranks = new Map();
    keepRanks(ids, ranks);
    const before = new Map(ranks);
    const moved = ['a', 'd', 'b', 'c', 'e'];
    keepRanks(moved, ranks);
    const changed = ids.filter((id) => ranks.get(id) !== before.get(id));
    expect(changed).toEqual(['d']);
    const ordered = moved.map((id) => ranks.get(id)!);
    expect([...ordered].sort()).toEqual(ordered);
  });

  it('ranks 2,000 unranked siblings in order', () => {
    const ids = Array.from({ length: 2000 }, (_, i) => `n${i}`);
    const ranks: Ranks = new Map();
    keepRanks(ids, ranks);
    const list = ids.map((id) => ranks.get(id)!);
    expect(list.every(isValidRank)).toBe(true);
    for (let i = 1; i < list.length; i++) expect(list[i - 1] < list[i]).toBe(true);
  });

  it('agrees with the quadratic longest-run rule on shuffled ranks', () => {
    // The reference: earliest predecessor for the best length, run ends at the earliest maximum.
    const reference = (r: (string | undefined)[]): boolean[] => {
      const len: number[] = [];
      const prev: number[] = [];
      for (let i = 0; i < r.length; i++) {
        len[i] = 0;
        prev[i] = -1;
        if (r[i] === undefined) continue;
        len[i] = 1;
        for (let j = 0; j < i; j++) {
          if (r[j] !== undefined && r[j]! < r[i]! && len[j] + 1 > len[i]) {
            len[i] = len[j] + 1;
            prev[i] = j;
          }
        }
      }
      const keep = r.map(() => false);
      let best = -1;
      for (let i = 0; i < r.length; i++) if (r[i] !== undefined && (best < 0 || len[i] > len[best])) best = i;
      for (let i = best; i >= 0; i = prev[i]) keep[i] = true;
      return keep;
    };
    let state = 12345;
    const rand = () => ((state = (state * 1103515245 + 12345) % 2 ** 31), state / 2 ** 31);
    const pool = ['1', '2', '3', 'V', 'W', 'a', 'b', 'x', 'z', '0V', 'VV'];
    for (let round = 0; round < 200; round++) {
      const n = 1 + Math.floor(rand() * 12);
      const stored = Array.from({ length: n }, () => (rand() < 0.15 ? undefined : pool[Math.floor(rand() * pool.length)]));
      const got = run(stored);
      const keep = reference(stored);
      stored.forEach((r, i) => {
        if (keep[i]) expect(got[i]).toBe(r);
      });
      for (let i = 1; i < n; i++) expect(got[i - 1] < got[i]).toBe(true);
    }
  });
});

describe('serializeLibrary', () => {
  it('writes the header alone for an empty library, which reads back as empty', () => {
    const text = serializeLibrary({ nodes: [], sortModes: {} }, new Map());
    expect(text).toBe(HEADER + '\n');
    expect(parseLibrary(text)?.data).toEqual({ nodes: [], sortModes: {} });
  });

  it('writes rootSort as the fifth key, never "manual", lines sorted by id', () => {
    const data = {
      nodes: [
        folder('z', [clip('b', { author: 'ch', thumb: 't', addedAt: 5, fav: true, mark: true })]),
        { kind: 'playlist', id: 'a', listId: 'PL1', name: 'p', url: 'u', count: 3, author: '' } as LibraryNode,
      ],
      sortModes: { '': 'views', z: 'manual' },
    };
    const text = serializeLibrary(data, new Map());
    expect(text.split('\n')).toEqual([
      '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3,"rootSort":"views"}',
      '{"id":"a","parent":null,"rank":"l","kind":"playlist","name":"p","listId":"PL1","url":"u","count":3}',
      '{"id":"b","parent":"z","rank":"V","kind":"clip","name":"clip b","videoId":"vb","url":"","author":"ch","thumb":"t","addedAt":5,"fav":true,"mark":true}',
      '{"id":"z","parent":null,"rank":"V","kind":"folder","name":"folder z"}',
      '',
    ]);
  });

  it('leaves out counts and dates that are not finite numbers', () => {
    const node = { kind: 'playlist', id: 'a', listId: 'L', name: 'n', url: '', count: NaN, addedAt: Infinity };
    const text = serializeLibrary({ nodes: [node as LibraryNode], sortModes: {} }, new Map());
    expect(text).not.toMatch(/count|addedAt/);
  });

  it('writes a node changed in place with its new fields, not a line written before', () => {
    const node = clip('a', { author: 'old' }) as LibraryNode & { author?: string; fav?: true };
    const ranks: Ranks = new Map();
    const first = serializeLibrary({ nodes: [node], sortModes: {} }, ranks);
    node.author = 'new';
    node.fav = true;
    const second = serializeLibrary({ nodes: [node], sortModes: {} }, ranks);
    expect(first).toContain('"author":"old"');
    expect(second).toContain('"author":"new","fav":true');
    const moved = serializeLibrary({ nodes: [folder('f', [node])], sortModes: {} }, ranks);
    expect(moved).toContain('"id":"a","parent":"f"');
  });

  it.each([
    ['another name', clip('a', { name: 'renamed' })],
    ['a star', clip('a', { fav: true })],
    ['a url', clip('a', { url: 'https://youtu.be/va' })],
    ['another kind', folder('a')],
    ['a playlist with the same key', { kind: 'playlist', id: 'a', listId: 'va', name: 'clip a', url: 'https://youtu.be/va' } as LibraryNode],
  ])('writes a new node object under a written id from its own fields: %s', (_, other) => {
    const ranks: Ranks = new Map();
    serializeLibrary({ nodes: [clip('a')], sortModes: {} }, ranks);
    const text = serializeLibrary({ nodes: [other], sortModes: {} }, ranks);
    expect(text.split('\n')[1]).toBe(JSON.stringify(nodeRecord(other, null, ranks.get('a')!)));
  });

  const clipLine = '{"id":"a","parent":null,"rank":"V","kind":"clip","name":"n","videoId":"v","url":""';
  it.each<[string, string, (nodes: LibraryNode[], modes: Record<string, string>) => LibraryNode[]]>([
    ['an empty author set in place', `${clipLine},"author":""}`, (nodes) => (Object.assign(nodes[0], { author: '' }), nodes)],
    ['a node with the id of a line that made none', clipLine.replace('clip', 'song') + '}', () => [clip('a', { name: 'n', videoId: 'v' })]],
    ['a sort mode set', '{"id":"a","parent":null,"rank":"V","kind":"folder","name":"n"}', (nodes, modes) => ((modes.a = 'name'), nodes)],
    ['a sort mode dropped', '{"id":"a","parent":null,"rank":"V","kind":"folder","name":"n","sort":"views"}', (nodes, modes) => (delete modes.a, nodes)],
    ['another parent', `${clipLine}}`, (nodes) => [folder('f', nodes)]],
    ['another key', `${clipLine}}`, (nodes) => (Object.assign(nodes[0], { videoId: 'w' }), nodes)],
  ])('writes a node read from a line and changed since from its fields: %s', (_, line, change) => {
    const read = parseLibrary(`${HEADER}\n${line}\n`)!;
    const modes = { ...read.data.sortModes };
    const nodes = change(read.data.nodes, modes);
    const text = serializeLibrary({ nodes, sortModes: modes }, read.ranks);
    const a = findNode(nodes, 'a')!;
    const parent = nodes[0] === a ? null : nodes[0].id;
    expect(text.split('\n')).toContain(JSON.stringify(nodeRecord(a, parent, read.ranks.get('a')!, modes.a)));
  });

  it('round-trips a tree with sort modes, keeping the store ranks', () => {
    const nodes = [
      folder('f1', [folder('f2', [clip('c1'), clip('c2')]), clip('c3')], '한글 "quoted"'),
      clip('c4', { name: 'line\nbreak', author: 'é' }),
    ];
    const ranks: Ranks = new Map();
    const text = serializeLibrary({ nodes, sortModes: { f2: 'name', '': 'views' } }, ranks);
    const back = parseLibrary(text)!;
    expect(back.data).toEqual({ nodes, sortModes: { f2: 'name', '': 'views' } });
    expect(back.ranks).toEqual(ranks);
    expect(serializeLibrary(back.data, back.ranks)).toBe(text);
  });
});

describe('parseLibrary', () => {
  const line = (o: Record<string, unknown>) => JSON.stringify(o);

  it.each([
    ['empty text', ''],
    ['spaces', '   \n '],
    ['an empty object', '{}'],
    ['a header of another kind', '{"t":"lib","kind":"other"}'],
    ['node lines without a header', line({ id: 'a', parent: null, rank: 'V', kind: 'folder', name: 'x' })],
    ['a JSON number', '42'],
    ['an object of another kind', '{"kind":"yt-playlists","nodes":{}}'],
  ])('answers null for %s', (_, text) => {
    expect(parseLibrary(text)).toBeNull();
  });

  it('throws the parser error for a line that is not JSON', () => {
    expect(() => parseLibrary(`${HEADER}\nhello\n`)).toThrow(SyntaxError);
  });

  it('skips blank lines, other line types and non-objects; the first duplicate id wins', () => {
    const text = [
      HEADER,
      '   ',
      line({ t: 'tag', id: 'x', kind: 'folder' }),
      '[1,2]',
      line({ id: 'a', parent: null, rank: 'l', kind: 'clip', videoId: 'v1', name: 'first' }),
      '',
      line({ id: 'a', parent: null, rank: 'V', kind: 'clip', videoId: 'v2', name: 'second' }),
    ].join('\n');
    const got = parseLibrary(text)!;
    expect(got.data.nodes).toEqual([{ kind: 'clip', id: 'a', videoId: 'v1', name: 'first', url: '' }]);
    expect(got.dropped).toBe(3);
  });

  it('applies the node rules: defaults, drops, typed fields', () => {
    const text = [
      HEADER,
      line({ id: 'f', parent: null, rank: 'V', kind: 'folder', name: '' }),
      line({ id: 'p', parent: 'f', rank: 'V', kind: 'playlist', listId: 'PL', count: '3', fav: 'true', url: 7 }),
      line({ id: 'q', parent: 'f', rank: 'l', kind: 'playlist', name: 'no list' }),
      line({ id: 'c', parent: 'f', rank: 'x', kind: 'clip', videoId: 'vid', author: '', addedAt: 1e999, mark: true }),
      line({ id: 'u', parent: null, rank: 'l', kind: 'song', name: 'unknown kind' }),
    ].join('\n');
    const got = parseLibrary(text)!;
    expect(got.data.nodes).toEqual([
      {
        kind: 'folder',
        id: 'f',
        name: '폴더',
        children: [
          { kind: 'playlist', id: 'p', listId: 'PL', name: 'PL', url: '' },
          { kind: 'clip', id: 'c', videoId: 'vid', name: 'vid', url: '', mark: true },
        ],
      },
    ]);
  });

  it('puts nodes whose parent is missing, an item or themselves at the top level', () => {
    const text = [
      HEADER,
      line({ id: 'c', parent: null, rank: 'V', kind: 'clip', videoId: 'v' }),
      line({ id: 'x1', parent: 'c', rank: '1', kind: 'clip', videoId: 'v1' }),
      line({ id: 'x2', parent: 'x2', rank: '2', kind: 'folder' }),
      line({ id: 'x3', parent: 'gone', rank: '3', kind: 'clip', videoId: 'v3' }),
    ].join('\n');
    expect(parseLibrary(text)!.data.nodes.map((n) => n.id)).toEqual(['x1', 'x2', 'x3', 'c']);
  });

  it('orders by rank, missing ranks first, ties by id', () => {
    const got = treeFromLines([
      { id: 'd', kind: 'folder', rank: 'V' },
      { id: 'b', kind: 'folder' },
      { id: 'a', kind: 'folder', rank: 'bad0' },
      { id: 'c', kind: 'folder', rank: 'G' },
      { id: 'e', kind: 'folder', rank: 'V' },
    ]);
    expect(got.nodes.map((n) => n.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect([...got.ranks.keys()].sort()).toEqual(['c', 'd', 'e']);
  });

  it('breaks a cycle at the folder whose id sorts first', () => {
    const got = treeFromLines([
      { id: 'b', parent: 'a', kind: 'folder', rank: 'V' },
      { id: 'a', parent: 'b', kind: 'folder', rank: 'V' },
      { id: 'c', parent: 'b', kind: 'clip', videoId: 'v', rank: 'V' },
      { id: 'top', parent: null, kind: 'folder', rank: 'l' },
    ]);
    expect(got.nodes).toEqual([
      {
        kind: 'folder',
        id: 'a',
        name: '폴더',
        children: [
          {
            kind: 'folder',
            id: 'b',
            name: '폴더',
            children: [{ kind: 'clip', id: 'c', videoId: 'v', name: 'v', url: '' }],
          },
        ],
      },
      { kind: 'folder', id: 'top', name: '폴더', children: [] },
    ]);
  });

  it('reads the older array export through the node rules', () => {
    const text = JSON.stringify([
      { kind: 'folder', id: 'f', name: 'F', children: [{ kind: 'clip', id: 'c', videoId: 'v', name: 'C', url: 'u' }] },
      { kind: 'folder', id: 'g', name: 'no children' },
      { kind: 'clip', id: 'c', videoId: 'w' },
      { kind: 'clip', videoId: 'x', count: 4 },
      { kind: 'playlist', id: 'bad' },
      'junk',
    ]);
    seq = 0;
    const got = parseLibrary(text, freshId)!;
    expect(got.data.nodes).toEqual([
      { kind: 'folder', id: 'f', name: 'F', children: [{ kind: 'clip', id: 'c', videoId: 'v', name: 'C', url: 'u' }] },
      { kind: 'folder', id: 'g', name: 'no children', children: [] },
      { kind: 'clip', id: 'fresh-1', videoId: 'w', name: 'w', url: '' },
      { kind: 'clip', id: 'fresh-2', videoId: 'x', name: 'x', url: '' },
    ]);
    expect(got.dropped).toBe(2);
    expect(got.ranks.size).toBe(0);
    expect(parseLibrary('[]')!.data).toEqual({ nodes: [], sortModes: {} });
  });

  it('reads the older object export with its sort modes', () => {
    const text = JSON.stringify({
      kind: 'yt-playlists',
      nodes: [{ kind: 'playlist', id: 'p', listId: 'PL', name: 'P', url: '' }],
      sortModes: { '': 'name', f: 'manual', g: 3, __proto__: 'x' },
    });
    expect(parseLibrary(text)!.data).toEqual({
      nodes: [{ kind: 'playlist', id: 'p', listId: 'PL', name: 'P', url: '' }],
      sortModes: { '': 'name' },
    });
    expect(parseLibrary('{"kind":"yt-playlists","nodes":[],"sortModes":[1]}')!.data.sortModes).toEqual({});
  });

  it('a later header replaces an earlier one; app and version are not checked', () => {
    const text = `{"t":"lib","kind":"kinvale","rootSort":"name"}\n{"t":"lib","kind":"kinvale","version":99,"rootSort":"views"}\n`;
    expect(parseLibrary(text)!.data.sortModes).toEqual({ '': 'views' });
  });
});
