// The library text: JSON Lines, one header line and one line per node, siblings ordered by
// fractional ranks so that moving a node rewrites only that node's line.

import { SLICE_ITEMS, runAtOnce } from '../shell/slices';

export interface FolderNode {
  kind: 'folder';
  id: string;
  name: string;
  children: LibraryNode[];
}

interface ItemFields {
  id: string;
  name: string;
  url: string;
  author?: string;
  thumb?: string;
  addedAt?: number;
  fav?: true;
  mark?: true;
}

export interface PlaylistNode extends ItemFields {
  kind: 'playlist';
  listId: string;
  count?: number;
}

export interface ClipNode extends ItemFields {
  kind: 'clip';
  videoId: string;
}

export type ItemNode = PlaylistNode | ClipNode;
export type LibraryNode = FolderNode | ItemNode;

/** Folder id ('' for the top level) -> item sort mode; "manual" is never stored. */
export type SortModes = Record<string, string>;

export interface LibraryData {
  nodes: LibraryNode[];
  sortModes: SortModes;
}

/** Node id -> rank. */
export type Ranks = Map<string, string>;

export interface ParsedLibrary {
  data: LibraryData;
  ranks: Ranks;
  /** Non-empty lines or nodes the reader could not take over (for callers that must not lose them). */
  dropped: number;
}

export const RANK_DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

export const HEADER_FIELDS = { t: 'lib', app: 'brindle-wood', kind: 'kinvale', version: 3 } as const;

export function isValidRank(value: unknown): value is string {
  if (typeof value !== 'string' || value.length === 0) return false;
  // Digits and ASCII letters, not ending in 0; a loop rather than a pattern, as every save checks every rank.
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i);
    if (!((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122))) return false;
  }
  return value.charCodeAt(value.length - 1) !== 48;
}

function digitValue(ch: string): number {
  const c = ch.charCodeAt(0);
  if (c <= 57) return c - 48;
  if (c <= 90) return c - 55;
  return c - 61;
}

/** A rank strictly between a and b; '' means no bound on that side. */
export function rankBetween(a: string, b: string): string {
  if (b !== '' && a >= b) throw new Error(`rankBetween: ${a} >= ${b}`);
  if (a.endsWith('0') || b.endsWith('0')) throw new Error('rankBetween: trailing 0');
  if (b !== '') {
    let n = 0;
    while (n < b.length && (n < a.length ? a[n] : '0') === b[n]) n++;
    if (n > 0) return b.slice(0, n) + rankBetween(a.slice(n), b.slice(n));
  }
  const da = a === '' ? 0 : digitValue(a);
  const db = b === '' ? 62 : digitValue(b);
  if (db - da > 1) return RANK_DIGITS[Math.round((da + db) / 2)];
  if (b.length > 1) return b[0];
  return RANK_DIGITS[da] + rankBetween(a.slice(1), '');
}

/**
 * Gives every sibling a rank, keeping the longest strictly increasing run of valid stored
 * ranks (the earliest run and the earliest predecessor win ties) and filling the gaps with
 * midpoint ranks. O(n log n), so a folder of many thousands of items stays cheap.
 */
export function keepRanks(ids: readonly string[], ranks: Ranks): void {
  const n = ids.length;
  if (n === 0) return;
  const r: (string | undefined)[] = new Array(n);
  let allIncreasing = true;
  let prevRank: string | undefined;
  for (let i = 0; i < n; i++) {
    const v = ranks.get(ids[i]);
    r[i] = isValidRank(v) ? v : undefined;
    if (r[i] === undefined || (prevRank !== undefined && !(prevRank < r[i]!))) allIncreasing = false;
    prevRank = r[i];
  }
  if (allIncreasing) return;

  // piles[L] holds, in index order, the indices whose longest increasing run ending there has
  // length L + 1; their ranks never increase along a pile, and pile tails increase with L.
  const piles: number[][] = [];
  const prev = new Int32Array(n).fill(-1);
  for (let i = 0; i < n; i++) {
    const ri = r[i];
    if (ri === undefined) continue;
    // The longest pile whose smallest rank (its last element) is below ri.
    let lo = 0;
    let hi = piles.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const pile = piles[mid];
      if (r[pile[pile.length - 1]]! < ri) lo = mid + 1;
      else hi = mid;
    }
    const len = lo; // index of the pile i joins
    if (len > 0) {
      // The earliest member of the pile below with a rank under ri.
      const pile = piles[len - 1];
      let a = 0;
      let b = pile.length - 1;
      while (a < b) {
        const mid = (a + b) >> 1;
        if (r[pile[mid]]! < ri) b = mid;
        else a = mid + 1;
      }
      prev[i] = pile[a];
    }
    if (len === piles.length) piles.push([i]);
    else piles[len].push(i);
  }

  const keep = new Uint8Array(n);
  if (piles.length > 0) {
    for (let i = piles[piles.length - 1][0]; i >= 0; i = prev[i]) keep[i] = 1;
  }

  const fill = (lo: number, hi: number, lower: string, upper: string): void => {
    if (lo > hi) return;
    const m = (lo + hi) >> 1;
    const rank = rankBetween(lower, upper);
    ranks.set(ids[m], rank);
    fill(lo, m - 1, lower, rank);
    fill(m + 1, hi, rank, upper);
  };

  let i = 0;
  let lower = '';
  while (i < n) {
    if (keep[i]) {
      lower = r[i]!;
      i++;
      continue;
    }
    let j = i;
    while (j < n && !keep[j]) j++;
    fill(i, j - 1, lower, j < n ? r[j]! : '');
    i = j;
  }
}

/** keepRanks for a sibling list; most lists keep every rank, and those are not copied. */
function rankSiblings(list: readonly LibraryNode[], ranks: Ranks): void {
  let prev = '';
  for (const node of list) {
    const r = ranks.get(node.id);
    if (!isValidRank(r) || !(prev < r)) {
      keepRanks(
        list.map((n) => n.id),
        ranks,
      );
      return;
    }
    prev = r;
  }
}

export interface NodeRecord {
  id: string;
  parent: string | null;
  rank: string;
  kind: string;
  name: string;
  sort?: string;
  listId?: string;
  videoId?: string;
  url?: string;
  author?: string;
  count?: number;
  thumb?: string;
  addedAt?: number;
  fav?: true;
  mark?: true;
}

export function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The line object of one node, keys in the written order. */
export function nodeRecord(
  node: LibraryNode,
  parent: string | null,
  rank: string,
  sort?: string,
): NodeRecord {
  const rec: NodeRecord = { id: node.id, parent, rank, kind: node.kind, name: node.name };
  if (node.kind === 'folder') {
    if (sort && sort !== 'manual') rec.sort = sort;
  } else {
    if (node.kind === 'playlist') rec.listId = node.listId;
    else rec.videoId = node.videoId;
    if (typeof node.url === 'string') rec.url = node.url;
    if (node.author) rec.author = node.author;
    if (node.kind === 'playlist' && isFiniteNumber(node.count)) rec.count = node.count;
    if (node.thumb) rec.thumb = node.thumb;
    if (isFiniteNumber(node.addedAt)) rec.addedAt = node.addedAt;
    if (node.fav === true) rec.fav = true;
    if (node.mark === true) rec.mark = true;
  }
  return rec;
}

// Lines written before, per node id: after an edit, or after reading a library that was written
// before, only the changed nodes are turned into JSON again. Everything a line is made of is kept
// beside its text and compared, so a line is never taken for a node that differs from the one it
// was written for, whichever object holds the node. The fields are plain properties rather than a
// list so that a hit allocates nothing, and a miss rewrites the entry in place. Keyed by id rather
// than by node object: a tree freshly read from text consists of new objects, and a weak map of
// tens of thousands of entries slows every garbage collection down.
interface CachedLine {
  parent: string | null;
  rank: string;
  sort: string | undefined;
  kind: string;
  id: string;
  name: string;
  key: string | undefined;
  url: string | undefined;
  author: string | undefined;
  count: number | undefined;
  thumb: string | undefined;
  addedAt: number | undefined;
  fav: true | undefined;
  mark: true | undefined;
  text: string;
  /** The save that last wrote or took this line. */
  seen: number;
}
const lineCache = new Map<string, CachedLine>();
/** Entries beyond this many per written line are dropped, so ids long gone do not pile up. */
const CACHE_SLACK = 2;
let saves = 0;
/** The lines of the last save in written (id) order: the next save keeps the order when it writes the same ids. */
let lastOrder: CachedLine[] = [];

function remember(c: CachedLine, node: LibraryNode, parent: string | null, rank: string, sort: string | undefined, text: string): void {
  c.parent = parent;
  c.rank = rank;
  c.sort = sort;
  c.kind = node.kind;
  c.id = node.id;
  c.name = node.name;
  c.text = text;
  if (node.kind === 'folder') {
    c.key = c.url = c.author = c.thumb = undefined;
    c.count = c.addedAt = undefined;
    c.fav = c.mark = undefined;
    return;
  }
  c.key = node.kind === 'playlist' ? node.listId : node.videoId;
  c.url = node.url;
  c.author = node.author;
  c.count = node.kind === 'playlist' ? node.count : undefined;
  c.thumb = node.thumb;
  c.addedAt = node.addedAt;
  c.fav = node.fav;
  c.mark = node.mark;
}

// Strict equality on purpose: NaN never matches (a harmless miss), and 0 and -0 write alike.
function stillFits(c: CachedLine, node: LibraryNode, parent: string | null, rank: string, sort: string | undefined): boolean {
  if (c.parent !== parent || c.rank !== rank || c.sort !== sort) return false;
  if (c.kind !== node.kind || c.id !== node.id || c.name !== node.name) return false;
  if (node.kind === 'folder') return true;
  return (
    c.key === (node.kind === 'playlist' ? node.listId : node.videoId) &&
    c.url === node.url &&
    c.author === node.author &&
    c.count === (node.kind === 'playlist' ? node.count : undefined) &&
    c.thumb === node.thumb &&
    c.addedAt === node.addedAt &&
    c.fav === node.fav &&
    c.mark === node.mark
  );
}

// A line exactly as the writer writes it: the members in the written order, no white space,
// strings that need no escape (JSON.parse took no raw control character), whole numbers of at
// most 15 digits (which read back and are written again digit for digit). In a file the writer
// wrote, every node line has this shape.
const PLAIN_TEXT = '"[^"\\\\\\ud800-\\udfff]*"';
const PLAIN_WHOLE = '(?:0|-?[1-9][0-9]{0,14})';
const WRITTEN_SHAPE = new RegExp(
  `^\\{"id":${PLAIN_TEXT},"parent":(?:null|${PLAIN_TEXT}),"rank":${PLAIN_TEXT},"kind":${PLAIN_TEXT},"name":${PLAIN_TEXT}` +
    `(?:,"sort":${PLAIN_TEXT})?(?:,"listId":${PLAIN_TEXT}|,"videoId":${PLAIN_TEXT})?(?:,"url":${PLAIN_TEXT})?` +
    `(?:,"author":${PLAIN_TEXT})?(?:,"count":${PLAIN_WHOLE})?(?:,"thumb":${PLAIN_TEXT})?(?:,"addedAt":${PLAIN_WHOLE})?` +
    '(?:,"fav":true)?(?:,"mark":true)?\\}$',
);

/**
 * The lines of the text read last, kept for the save that follows (at start-up, at once): a line
 * the writer would write again byte for byte is taken as it is instead of being turned into JSON
 * again, and when the ids rose from line to line, as in every file the writer wrote, the lines'
 * order is the order to write them in. The first save after a read takes them, whatever it writes.
 */
interface ReadBack {
  /** Node id -> line number among the lines that were taken. */
  index: Map<string, number>;
  /** Per line number: the line as read, and its members. */
  texts: string[];
  values: Obj[];
  rising: boolean;
}
let readBack: ReadBack | null = null;

/**
 * The line as read when writing the node with this parent, rank and sort gives exactly it: the
 * line has the written shape and holds the very members the writer writes for the node.
 */
function lineAsRead(v: Obj, text: string, node: LibraryNode, parent: string | null, rank: string, sort: string | undefined): string | undefined {
  if (v.kind !== node.kind || v.parent !== parent || v.rank !== rank || v.name !== node.name) return undefined;
  let same: boolean;
  if (node.kind === 'folder') {
    same =
      (sort && sort !== 'manual' ? v.sort === sort : v.sort === undefined) &&
      v.listId === undefined &&
      v.videoId === undefined &&
      v.url === undefined &&
      v.author === undefined &&
      v.count === undefined &&
      v.thumb === undefined &&
      v.addedAt === undefined &&
      v.fav === undefined &&
      v.mark === undefined;
  } else {
    same =
      v.sort === undefined &&
      (node.kind === 'playlist'
        ? v.listId === node.listId && v.videoId === undefined && v.count === (isFiniteNumber(node.count) ? node.count : undefined)
        : v.videoId === node.videoId && v.listId === undefined && v.count === undefined) &&
      v.url === node.url &&
      v.author === (node.author ? node.author : undefined) &&
      v.thumb === (node.thumb ? node.thumb : undefined) &&
      v.addedAt === (isFiniteNumber(node.addedAt) ? node.addedAt : undefined) &&
      v.fav === (node.fav === true ? true : undefined) &&
      v.mark === (node.mark === true ? true : undefined);
  }
  return same && WRITTEN_SHAPE.test(text) ? text : undefined;
}

/** The cache entry holding the node's line, written again only when something in it changed. */
function lineOf(node: LibraryNode, parent: string | null, rank: string, sort: string | undefined, read: number): CachedLine {
  let c = lineCache.get(node.id);
  if (c && stillFits(c, node, parent, rank, sort)) return c;
  const text =
    (read >= 0 ? lineAsRead(readBack!.values[read], readBack!.texts[read], node, parent, rank, sort) : undefined) ??
    JSON.stringify(nodeRecord(node, parent, rank, sort));
  if (!c) {
    c = { parent, rank, sort, kind: '', id: '', name: '', key: undefined, url: undefined, author: undefined, count: undefined, thumb: undefined, addedAt: undefined, fav: undefined, mark: undefined, text, seen: 0 };
    lineCache.set(node.id, c);
  }
  remember(c, node, parent, rank, sort, text);
  return c;
}

/** The writer as a page starts it: nothing written or read yet (for benchmarks of a start). */
export function forgetWrittenLines(): void {
  lineCache.clear();
  lastOrder = [];
  readBack = null;
}

const byId = (a: CachedLine, b: CachedLine): number => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function headerLine(rootSort?: string): string {
  const h: Record<string, unknown> = { ...HEADER_FIELDS };
  if (rootSort && rootSort !== 'manual') h.rootSort = rootSort;
  return JSON.stringify(h);
}

/** Writes the library text; assigns and updates ranks in the given map. */
export function serializeLibrary(data: LibraryData, ranks: Ranks): string {
  const stamp = ++saves;
  const modes = data.sortModes;
  // Per line in tree order: its entry and, since a repeated id shares one entry, its text.
  const got: CachedLine[] = [];
  const texts: string[] = [];
  let repeated = false;
  const back = readBack;
  // The entries by line number of the text read, while every node written came from it.
  const byLine: CachedLine[] | undefined = back?.rising ? new Array<CachedLine>(back.texts.length) : undefined;
  let allRead = byLine !== undefined;
  const walk = (list: readonly LibraryNode[], parent: string | null): void => {
    rankSiblings(list, ranks);
    for (const node of list) {
      const sort = node.kind === 'folder' && Object.hasOwn(modes, node.id) ? modes[node.id] : undefined;
      const read = back?.index.get(node.id) ?? -1;
      const c = lineOf(node, parent, ranks.get(node.id)!, sort, read);
      if (c.seen === stamp) repeated = true;
      c.seen = stamp;
      got.push(c);
      texts.push(c.text);
      if (allRead) {
        if (read >= 0) byLine![read] = c;
        else allRead = false;
      }
      if (node.kind === 'folder') walk(node.children, node.id);
    }
  };
  walk(data.nodes, null);
  readBack = null;

  const rootSort = Object.hasOwn(modes, '') ? modes[''] : undefined;
  let out = headerLine(rootSort) + '\n';
  if (repeated) {
    // Ids written more than once: every line in id order, equal ids in tree order.
    const order = texts.map((_, i) => i);
    order.sort((a, b) => (got[a].id < got[b].id ? -1 : got[a].id > got[b].id ? 1 : 0));
    for (const i of order) out += texts[i] + '\n';
    lastOrder = [];
  } else {
    // The same ids as last time (any edit but an add or a removal) keep last time's order.
    let same = lastOrder.length === got.length;
    for (let i = 0; same && i < lastOrder.length; i++) same = lastOrder[i].seen === stamp;
    // Else every node as read from a text whose ids rose from line to line: in line order.
    if (!same && allRead) {
      lastOrder = [];
      for (const c of byLine!) if (c !== undefined) lastOrder.push(c);
    } else if (!same) lastOrder = got.slice().sort(byId);
    for (const c of lastOrder) out += c.text + '\n';
  }

  if (lineCache.size > CACHE_SLACK * got.length + 1000) {
    lineCache.clear();
    for (const c of got) lineCache.set(c.id, c);
  }
  return out;
}

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function nonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v !== '';
}

/**
 * The one rule by which a line (or an element of an older export) becomes a node; answers
 * undefined for what cannot be one. Folders get the children given.
 */
export function nodeFromFields(o: Obj, id: string, children: LibraryNode[]): LibraryNode | undefined {
  if (o.kind === 'folder') {
    return { kind: 'folder', id, name: nonEmptyText(o.name) ? o.name : '폴더', children };
  }
  let node: ItemNode;
  if (o.kind === 'playlist' && nonEmptyText(o.listId)) {
    node = {
      kind: 'playlist',
      id,
      listId: o.listId,
      name: nonEmptyText(o.name) ? o.name : o.listId,
      url: typeof o.url === 'string' ? o.url : '',
    };
  } else if (o.kind === 'clip' && nonEmptyText(o.videoId)) {
    node = {
      kind: 'clip',
      id,
      videoId: o.videoId,
      name: nonEmptyText(o.name) ? o.name : o.videoId,
      url: typeof o.url === 'string' ? o.url : '',
    };
  } else {
    return undefined;
  }
  if (nonEmptyText(o.author)) node.author = o.author;
  if (nonEmptyText(o.thumb)) node.thumb = o.thumb;
  if (isFiniteNumber(o.addedAt)) node.addedAt = o.addedAt;
  if (o.fav === true) node.fav = true;
  if (o.mark === true) node.mark = true;
  if (node.kind === 'playlist' && isFiniteNumber(o.count)) node.count = o.count;
  return node;
}

/**
 * A node line's members but its id as the reader takes them and the writer writes them again:
 * a top-level parent, an invalid rank, a "manual" sort and the optional members the writer
 * leaves out (null, missing, empty or of a type the reader passes over) all read as absent, and
 * members no node has are dropped. Undefined for a line that cannot be a node.
 */
export function nodeFieldsAsRead(id: string, line: Obj): Obj | undefined {
  const node = nodeFromFields(line, id, []);
  if (!node) return undefined;
  const parent = nonEmptyText(line.parent) && line.parent !== id ? line.parent : null;
  const sort = node.kind === 'folder' && typeof line.sort === 'string' ? line.sort : undefined;
  const out: Obj = { ...nodeRecord(node, parent, isValidRank(line.rank) ? line.rank : '', sort) };
  delete out.id;
  if (out.parent === null) delete out.parent;
  if (out.rank === '') delete out.rank;
  return out;
}

export interface LinesTree {
  nodes: LibraryNode[];
  sortModes: SortModes;
  ranks: Ranks;
  /** Lines that did not become nodes (duplicates, unknown kinds, items without their id). */
  dropped: number;
}

/**
 * Gathers node lines and builds the tree; the first line of an id wins. One slot per kept line in
 * parallel arrays rather than an object per line, and each node is made as soon as its line is
 * read. Given the line's text, it keeps the text and the parsed line for the save that follows.
 */
class TreeBuilder {
  readonly index = new Map<string, number>();
  private readonly ids: string[] = [];
  /** Undefined for a line that cannot be a node (it still holds its id). */
  private readonly nodes: (LibraryNode | undefined)[] = [];
  /** The parent fields as read. */
  private readonly parentIds: unknown[] = [];
  /** The valid rank, or '' (such nodes come first). */
  private readonly rankOf: string[] = [];
  readonly ranks: Ranks = new Map();
  readonly sortModes: SortModes = {};
  dropped = 0;
  /** The lines taken and their members, when the builder is given them, for the next save. */
  readonly texts: string[] = [];
  readonly values: Obj[] = [];
  rising = true;

  add(line: Obj, text?: string): void {
    const id = line.id;
    if (!nonEmptyText(id) || this.index.has(id)) {
      this.dropped++;
      return;
    }
    const r = line.rank;
    const rank = isValidRank(r) ? r : '';
    const n = this.ids.length;
    if (text !== undefined) {
      if (n > 0 && !(this.ids[n - 1] < id)) this.rising = false;
      this.texts.push(text);
      this.values.push(line);
    }
    this.index.set(id, n);
    this.ids.push(id);
    this.nodes.push(nodeFromFields(line, id, []));
    this.parentIds.push(line.parent);
    this.rankOf.push(rank);
    if (rank !== '') this.ranks.set(id, rank);
    if (line.kind === 'folder' && typeof line.sort === 'string' && line.sort !== 'manual' && id !== '__proto__') {
      this.sortModes[id] = line.sort;
    }
  }

  finish(): LinesTree {
    const { ids, nodes, rankOf, index } = this;
    const n = ids.length;
    // The holding folder of each line, -1 for the top level.
    const parent = new Int32Array(n);
    for (let i = 0; i < n; i++) {
      const p = this.parentIds[i];
      const j = nonEmptyText(p) && p !== ids[i] ? index.get(p) : undefined;
      parent[i] = j !== undefined && nodes[j]?.kind === 'folder' ? j : -1;
    }
    const byRankThenId = (a: number, b: number): number => {
      const ra = rankOf[a];
      const rb = rankOf[b];
      if (ra !== rb) return ra < rb ? -1 : 1;
      return ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : 0;
    };

    for (;;) {
      // The children of folder i, sorted, are kids[start[i]] up to kids[start[i + 1]].
      const start = new Int32Array(n + 1);
      const top: number[] = [];
      for (let i = 0; i < n; i++) {
        if (parent[i] < 0) top.push(i);
        else start[parent[i] + 1]++;
      }
      for (let i = 0; i < n; i++) start[i + 1] += start[i];
      const kids = new Int32Array(start[n]);
      const next = start.slice(0, n);
      for (let i = 0; i < n; i++) if (parent[i] >= 0) kids[next[parent[i]]++] = i;
      top.sort(byRankThenId);
      for (let i = 0; i < n; i++) if (start[i + 1] - start[i] > 1) kids.subarray(start[i], start[i + 1]).sort(byRankThenId);

      const reached = new Uint8Array(n);
      let reachedCount = 0;
      let built = 0;
      const build = (list: ArrayLike<number>, out: LibraryNode[]): void => {
        for (let k = 0; k < list.length; k++) {
          const i = list[k];
          if (reached[i]) continue;
          reached[i] = 1;
          reachedCount++;
          const node = nodes[i];
          if (!node) continue;
          if (node.kind === 'folder') {
            node.children = [];
            build(kids.subarray(start[i], start[i + 1]), node.children);
          }
          out.push(node);
          built++;
        }
      };
      const tree: LibraryNode[] = [];
      build(top, tree);
      if (reachedCount < n) {
        // A ring of folders holding each other: the one whose id sorts first moves to the top.
        let first = -1;
        for (let i = 0; i < n; i++) {
          if (!reached[i] && nodes[i]?.kind === 'folder' && (first < 0 || ids[i] < ids[first])) first = i;
        }
        if (first >= 0) {
          parent[first] = -1;
          continue;
        }
      }
      return { nodes: tree, sortModes: this.sortModes, ranks: this.ranks, dropped: this.dropped + (n - built) };
    }
  }
}

/** Builds the tree from node line objects. */
export function treeFromLines(lines: readonly Obj[]): LinesTree {
  const b = new TreeBuilder();
  for (const line of lines) b.add(line);
  return b.finish();
}

/**
 * Older exports hold nested nodes. They pass the same node rules as lines: what cannot be a
 * node is dropped, a missing or repeated id is replaced by a fresh one (so nothing shares an
 * id), and a folder without a children list gets an empty one.
 */
function nodesFromExport(
  list: readonly unknown[],
  seen: Set<string>,
  makeId: () => string,
  counter: { dropped: number },
): LibraryNode[] {
  const out: LibraryNode[] = [];
  for (const v of list) {
    if (!isObject(v)) {
      counter.dropped++;
      continue;
    }
    let id = nonEmptyText(v.id) && !seen.has(v.id) ? v.id : '';
    if (id === '') {
      do id = makeId();
      while (seen.has(id));
    }
    const children =
      v.kind === 'folder' && Array.isArray(v.children)
        ? nodesFromExport(v.children, seen, makeId, counter)
        : [];
    const node = nodeFromFields(v, id, children);
    if (node) {
      seen.add(id);
      out.push(node);
    } else {
      counter.dropped++;
    }
  }
  return out;
}

function defaultMakeId(): string {
  return globalThis.crypto.randomUUID();
}

/**
 * Reads a library text. Answers null when the text is not a library; throws the JSON
 * parser's error when a line is not JSON.
 */
export function parseLibrary(text: string, makeId: () => string = defaultMakeId): ParsedLibrary | null {
  return runAtOnce(parseLibraryInSlices(text, makeId));
}

/**
 * `parseLibrary`, yielding between slices of lines. What the writer keeps of the text read is
 * set in the last slice, so a save between slices does not take it for another text.
 */
export function* parseLibraryInSlices(text: string, makeId: () => string = defaultMakeId): Generator<void, ParsedLibrary | null> {
  readBack = null;
  const trimmed = text.trim();
  if (trimmed === '') return null;

  let whole: unknown;
  let single = false;
  try {
    whole = JSON.parse(trimmed);
    single = true;
  } catch {
    single = false;
  }
  if (single && !(isObject(whole) && whole.t === 'lib')) {
    let list: unknown[] | undefined;
    let modes: SortModes = {};
    if (Array.isArray(whole)) list = whole;
    else if (isObject(whole) && whole.kind === 'yt-playlists' && Array.isArray(whole.nodes)) {
      list = whole.nodes;
      if (isObject(whole.sortModes)) {
        for (const [k, v] of Object.entries(whole.sortModes)) {
          if (typeof v === 'string' && v !== 'manual' && k !== '__proto__') modes[k] = v;
        }
      }
    }
    if (!list) return null;
    const counter = { dropped: 0 };
    const nodes = nodesFromExport(list, new Set(), makeId, counter);
    return { data: { nodes, sortModes: modes }, ranks: new Map(), dropped: counter.dropped };
  }

  let header: Obj | undefined;
  const builder = new TreeBuilder();
  let skipped = 0;
  let n = 0;
  for (const raw of trimmed.split('\n')) {
    if (++n % SLICE_ITEMS === 0) yield;
    const line = raw.trim();
    if (line === '') continue;
    const v: unknown = JSON.parse(line);
    if (!isObject(v)) {
      skipped++;
      continue;
    }
    if (v.t === 'lib') header = v;
    else if (typeof v.t === 'string') skipped++;
    else if (typeof v.id === 'string' && typeof v.kind === 'string') builder.add(v, line);
    else skipped++;
  }
  if (!header || header.kind !== 'kinvale') return null;
  const tree = builder.finish();
  readBack = { index: builder.index, texts: builder.texts, values: builder.values, rising: builder.rising };
  if (typeof header.rootSort === 'string' && header.rootSort !== 'manual') {
    tree.sortModes[''] = header.rootSort;
  }
  return {
    data: { nodes: tree.nodes, sortModes: tree.sortModes },
    ranks: tree.ranks,
    dropped: skipped + tree.dropped,
  };
}
