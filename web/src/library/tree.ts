// Pure operations on the library tree. None changes its input: each answers new lists and
// keeps the nodes it did not touch as they are.

import { newId } from '../shell/text';
import type { FolderNode, ItemNode, LibraryNode } from './format';

/** Deepest folder level; a folder may stand at depth 8 but not below it. */
export const MAX_DEPTH = 8;

/** The library's collator: numeric runs in order, case and accents ignored. */
export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** One playlist or clip with the names of the folders above it, outermost first. */
export interface LibraryRow {
  node: ItemNode;
  path: string[];
}

export function findNode(list: readonly LibraryNode[], id: string): LibraryNode | undefined {
  for (const node of list) {
    if (node.id === id) return node;
    if (node.kind === 'folder') {
      const hit = findNode(node.children, id);
      if (hit) return hit;
    }
  }
  return undefined;
}

/** The id of the folder holding id, null at the top level, undefined when absent. */
export function parentIdOf(
  list: readonly LibraryNode[],
  id: string,
  parent: string | null = null,
): string | null | undefined {
  for (const node of list) {
    if (node.id === id) return parent;
    if (node.kind === 'folder') {
      const hit = parentIdOf(node.children, id, node.id);
      if (hit !== undefined) return hit;
    }
  }
  return undefined;
}

/**
 * Rebuilds bottom-up: a folder's children are mapped first, then f gets the folder with its new
 * children; undefined from f drops the node. Unchanged nodes and lists keep their identity.
 */
export function mapTree(
  list: readonly LibraryNode[],
  f: (node: LibraryNode) => LibraryNode | undefined,
): LibraryNode[] {
  const out: LibraryNode[] = [];
  let changed = false;
  for (const node of list) {
    let input: LibraryNode = node;
    if (node.kind === 'folder') {
      const children = mapTree(node.children, f);
      if (children !== node.children) input = { ...node, children };
    }
    const mapped = f(input);
    if (mapped !== node) changed = true;
    if (mapped) out.push(mapped);
  }
  return changed ? out : (list as LibraryNode[]);
}

export function removeNode(list: readonly LibraryNode[], id: string): LibraryNode[] {
  return mapTree(list, (n) => (n.id === id ? undefined : n));
}

/** A copy of the parent's children (or the top level) with node inserted at index; a bad index appends. */
export function insertAt(
  list: readonly LibraryNode[],
  parent: string | null,
  index: number,
  node: LibraryNode,
): LibraryNode[] {
  const put = (children: readonly LibraryNode[]): LibraryNode[] => {
    const copy = children.slice();
    if (index < 0 || index > copy.length) copy.push(node);
    else copy.splice(index, 0, node);
    return copy;
  };
  if (parent === null) return put(list);
  return mapTree(list, (n) => (n.kind === 'folder' && n.id === parent ? { ...n, children: put(n.children) } : n));
}

export function containsNode(node: LibraryNode, id: string): boolean {
  if (node.id === id) return true;
  return node.kind === 'folder' && node.children.some((c) => containsNode(c, id));
}

/** Number of folders from the top level down to the folder, itself included; 0 for null or absent. */
export function depthOf(list: readonly LibraryNode[], folder: string | null): number {
  if (folder === null) return 0;
  const walk = (nodes: readonly LibraryNode[], depth: number): number => {
    for (const n of nodes) {
      if (n.kind !== 'folder') continue;
      if (n.id === folder) return depth;
      const d = walk(n.children, depth + 1);
      if (d > 0) return d;
    }
    return 0;
  };
  return walk(list, 1);
}

export function heightOf(node: LibraryNode): number {
  if (node.kind !== 'folder' || node.children.length === 0) return 0;
  let h = 0;
  for (const c of node.children) h = Math.max(h, heightOf(c));
  return 1 + h;
}

/** A deep copy with fresh ids everywhere; items are stamped as added now. */
export function cloneWithNewIds(node: LibraryNode, now = Date.now()): LibraryNode {
  if (node.kind === 'folder') {
    return { ...node, id: newId(), children: node.children.map((c) => cloneWithNewIds(c, now)) };
  }
  return { ...node, id: newId(), addedAt: now };
}

/** Items depth-first in tree order; recurse false skips the folders of the given list only. */
export function flattenItems(list: readonly LibraryNode[], path: string[] = [], recurse = true): LibraryRow[] {
  const out: LibraryRow[] = [];
  const walk = (nodes: readonly LibraryNode[], p: string[], top: boolean): void => {
    for (const n of nodes) {
      if (n.kind === 'folder') {
        if (!top || recurse) walk(n.children, [...p, n.name], false);
      } else {
        out.push({ node: n, path: p });
      }
    }
  };
  walk(list, path, true);
  return out;
}

/**
 * In every sibling list the folders come first, sorted by name; the other nodes keep their
 * order. A list that comes out unchanged is answered as the same list.
 */
export function foldersFirstByName(list: readonly LibraryNode[]): LibraryNode[] {
  let changed = false;
  const mapped = list.map((n) => {
    if (n.kind !== 'folder') return n;
    const children = foldersFirstByName(n.children);
    if (children === n.children) return n;
    changed = true;
    return { ...n, children };
  });
  const folders = mapped.filter((n): n is FolderNode => n.kind === 'folder');
  const sorted = folders
    .map((f, i) => ({ f, i }))
    .sort((a, b) => nameCollator.compare(a.f.name, b.f.name) || a.i - b.i)
    .map((x) => x.f);
  const others = mapped.filter((n) => n.kind !== 'folder');
  const result = [...sorted, ...others];
  for (let i = 0; i < result.length && !changed; i++) if (result[i] !== list[i]) changed = true;
  return changed ? result : (list as LibraryNode[]);
}

export function isStarred(node: LibraryNode): boolean {
  return node.kind !== 'folder' && (node.fav === true || node.mark === true);
}

const YOUTUBE_HOSTS = new Set(['www.youtube.com', 'youtube.com', 'm.youtube.com', 'music.youtube.com', 'youtu.be']);

/**
 * The link to hand to the outside world for a stored item: its url when that is an https link
 * on YouTube, else one rebuilt from its id. Imported and synced nodes carry unchecked urls.
 */
export function safeItemUrl(node: ItemNode): string {
  try {
    const u = new URL(node.url);
    if (u.protocol === 'https:' && YOUTUBE_HOSTS.has(u.hostname) && !u.username && !u.password && !u.port) {
      return u.href;
    }
  } catch {
    // not a URL: rebuilt below
  }
  return node.kind === 'playlist'
    ? `https://www.youtube.com/playlist?list=${encodeURIComponent(node.listId)}`
    : `https://www.youtube.com/watch?v=${encodeURIComponent(node.videoId)}`;
}
