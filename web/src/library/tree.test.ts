import { describe, expect, it } from 'vitest';
import type { FolderNode, ItemNode, LibraryNode } from './format';
import {
  cloneWithNewIds,
  containsNode,
  depthOf,
  findNode,
  flattenItems,
  foldersFirstByName,
  heightOf,
  insertAt,
  isStarred,
  mapTree,
  parentIdOf,
  removeNode,
  safeItemUrl,
} from './tree';

const clip = (id: string, extra: Partial<ItemNode> = {}): ItemNode =>
  ({ kind: 'clip', id, videoId: `vid${id}`.padEnd(11, 'x'), name: id, url: '', ...extra }) as ItemNode;
const folder = (id: string, children: LibraryNode[] = [], name = id): FolderNode => ({ kind: 'folder', id, name, children });

// a/
//   b/
//     c1
//   c2
// c3
const tree = (): LibraryNode[] => [folder('a', [folder('b', [clip('c1')]), clip('c2')]), clip('c3')];

/** A chain of folders d1/d2/.../dn, answered as the top-level list. */
const chain = (n: number): LibraryNode[] => {
  let inner: LibraryNode[] = [];
  for (let i = n; i >= 1; i--) inner = [folder(`d${i}`, inner)];
  return inner;
};

describe('finding', () => {
  it.each([
    ['c1', 'b'],
    ['b', 'a'],
    ['a', null],
    ['c3', null],
    ['zz', undefined],
  ])('parentIdOf %s is %j', (id, want) => {
    expect(parentIdOf(tree(), id)).toBe(want);
    expect(findNode(tree(), id)?.id).toBe(want === undefined ? undefined : id);
  });

  it.each([
    [null, 0],
    ['d1', 1],
    ['d5', 5],
    ['d8', 8],
    ['missing', 0],
  ])('depthOf %j is %d', (id, want) => expect(depthOf(chain(8), id)).toBe(want));

  it.each([
    [clip('x'), 0],
    [folder('e'), 0],
    [folder('f', [clip('x')]), 1],
    [chain(3)[0], 2],
    [folder('g', [folder('h', [folder('i', [clip('x')])])]), 3],
  ])('heightOf case %#', (node, want) => expect(heightOf(node)).toBe(want));

  it('containsNode sees the node itself and anything below it', () => {
    const [a] = tree();
    expect(['a', 'b', 'c1', 'c2'].map((id) => containsNode(a, id))).toEqual([true, true, true, true]);
    expect(containsNode(a, 'c3')).toBe(false);
  });
});

describe('changing', () => {
  it('removeNode drops the subtree and keeps untouched branches by identity', () => {
    const t = tree();
    const out = removeNode(t, 'c1');
    expect(findNode(out, 'c1')).toBeUndefined();
    expect(out[1]).toBe(t[1]);
    expect(t[0].kind === 'folder' && findNode(t[0].children, 'c1')).toBeTruthy();
    expect(removeNode(t, 'nothing')).toBe(t);
  });

  it('mapTree gives f the folder with its new children', () => {
    const seen: string[] = [];
    mapTree(tree(), (n) => {
      if (n.kind === 'folder') seen.push(`${n.id}:${n.children.map((c) => c.id).join(',')}`);
      return n.id === 'c2' ? undefined : n;
    });
    expect(seen).toEqual(['b:c1', 'a:b']);
  });

  it.each([
    [null, 0, ['new', 'a', 'c3']],
    [null, -1, ['a', 'c3', 'new']],
    [null, 9, ['a', 'c3', 'new']],
    ['a', 1, ['b', 'new', 'c2']],
  ])('insertAt %j index %d', (parent, index, want) => {
    const out = insertAt(tree(), parent, index, clip('new'));
    const list = parent === null ? out : (findNode(out, parent) as FolderNode).children;
    expect(list.map((n) => n.id)).toEqual(want);
  });

  it('cloneWithNewIds renews every id and stamps items', () => {
    const [a] = tree();
    const copy = cloneWithNewIds(a, 42);
    const ids = flattenItems([copy]).map((r) => r.node);
    expect(copy.id).not.toBe('a');
    expect(ids.every((n) => n.addedAt === 42 && !['c1', 'c2'].includes(n.id))).toBe(true);
    expect(flattenItems([copy]).map((r) => r.node.name)).toEqual(['c1', 'c2']);
  });
});

describe('flattenItems', () => {
  it('walks in tree order with the folder path', () => {
    expect(flattenItems(tree(), ['root']).map((r) => `${r.path.join('/')}:${r.node.id}`)).toEqual([
      'root/a/b:c1',
      'root/a:c2',
      'root:c3',
    ]);
  });

  it('without recursion skips only the folders of the given list', () => {
    expect(flattenItems(tree(), [], false).map((r) => r.node.id)).toEqual(['c3']);
  });
});

describe('foldersFirstByName', () => {
  it('puts folders first by name (numeric, case-blind), items stay in order, at every depth', () => {
    const t = [clip('x'), folder('f10', [clip('y'), folder('b'), folder('A')], 'Folder 10'), folder('f2', [], 'folder 2')];
    const out = foldersFirstByName(t);
    expect(out.map((n) => n.id)).toEqual(['f2', 'f10', 'x']);
    expect((out[1] as FolderNode).children.map((n) => n.id)).toEqual(['A', 'b', 'y']);
  });

  it('answers the very same list when nothing moves', () => {
    const t = [folder('a', [folder('b'), clip('c')]), clip('d')];
    expect(foldersFirstByName(t)).toBe(t);
  });
});

describe('isStarred and safeItemUrl', () => {
  it.each([
    [{}, false],
    [{ fav: true }, true],
    [{ mark: true }, true],
  ])('isStarred %j', (extra, want) => expect(isStarred(clip('s', extra as Partial<ItemNode>))).toBe(want));

  const vid = 'abcdefghijk';
  it.each([
    ['https://www.youtube.com/watch?v=abcdefghijk&t=5', 'https://www.youtube.com/watch?v=abcdefghijk&t=5'],
    ['https://youtu.be/abcdefghijk', 'https://youtu.be/abcdefghijk'],
    ['http://www.youtube.com/watch?v=abcdefghijk', `https://www.youtube.com/watch?v=${vid}`],
    ['javascript:alert(1)', `https://www.youtube.com/watch?v=${vid}`],
    ['file:///etc/passwd', `https://www.youtube.com/watch?v=${vid}`],
    ['https://www.youtube.com.evil.example/watch', `https://www.youtube.com/watch?v=${vid}`],
    ['https://user:pw@www.youtube.com/', `https://www.youtube.com/watch?v=${vid}`],
    ['', `https://www.youtube.com/watch?v=${vid}`],
  ])('outside link for clip url %j', (url, want) => {
    expect(safeItemUrl(clip('c', { videoId: vid, url } as Partial<ItemNode>))).toBe(want);
  });

  it('rebuilds a playlist link with its id encoded', () => {
    const node = { kind: 'playlist', id: 'p', listId: 'PL&x=1', name: 'p', url: 'ftp://x' } as ItemNode;
    expect(safeItemUrl(node)).toBe('https://www.youtube.com/playlist?list=PL%26x%3D1');
  });
});
