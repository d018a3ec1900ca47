// The interface's one library: the tree with its sort modes and ranks, saved to
// "library.jsonl" half a second after each change, with backups, recents and the folder tree's
// open state beside it. The library is the user's collected data: a file this store cannot read
// or accept is put aside under another name before anything is written in its place.

import { commandApi } from '../shell/commandApi';
import { layoutState } from '../shell/layout.svelte';
import { keepAside } from '../shell/keptAside';
import { runAtOnce } from '../shell/slices';
import { newId, parseCount, parseListId, parseVideoId, playlistUrl, thumbnailUrl, watchUrl } from '../shell/text';
import {
  isFiniteNumber,
  isValidRank,
  nodeFromFields,
  nodeRecord,
  parseLibrary,
  parseLibraryInSlices,
  serializeLibrary,
  type ClipNode,
  type FolderNode,
  type ItemNode,
  type LibraryNode,
  type ParsedLibrary,
  type PlaylistNode,
  type Ranks,
  type SortModes,
} from './format';
import { metaCache } from './metaCache.svelte';
import {
  MAX_DEPTH,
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
  nameCollator,
  removeNode,
  type LibraryRow,
} from './tree';

export { metaCache };

export const LIBRARY_FILE = 'library.jsonl';
export const RECENTS_FILE = 'recents.json';
export const SNAPSHOTS_FILE = 'snapshots.json';
export const COLLAPSED_FILE = 'collapsed.json';
export const SAVE_DELAY_MS = 500;
export const MAX_SNAPSHOTS = 20;

/** Selection ids shared with the views. */
export const ALL = '@all';
export const RECENT = '@recent';

/** A page selection as a folder id: none for the whole library and the recents. */
export const asFolder = (id: string | null | undefined): string | null => (!id || id === ALL || id === RECENT ? null : id);

export interface RecentEntry {
  kind: 'playlist' | 'clip';
  key: string;
  name: string;
  thumb: string;
  at: number;
}

export interface LibrarySnapshot {
  name: string;
  at: number;
  text: string;
}

/** A node a removal took out, as it stood: what puts it back in its place and nothing more. */
export interface RemovedNode {
  node: LibraryNode;
  /** The folder that held it; null at the top level. */
  parent: string | null;
  /** The ranks of the node and of every node under it. */
  ranks: Ranks;
  /** The sort modes of its folders. */
  sortModes: SortModes;
}

/** The part of `node` the library lacks: what it holds again (an undo twice, a copy put back) stays as it is. */
function lackedPart(node: LibraryNode, held: ReadonlySet<string>): LibraryNode | undefined {
  if (held.has(node.id)) return undefined;
  if (node.kind !== 'folder') return node;
  const children = node.children.map((c) => lackedPart(c, held)).filter((c) => c !== undefined);
  return children.length === node.children.length && children.every((c, i) => c === node.children[i]) ? node : { ...node, children };
}

function eachNode(node: LibraryNode, f: (n: LibraryNode) => void): void {
  f(node);
  if (node.kind === 'folder') for (const c of node.children) eachNode(c, f);
}

export interface FolderExtra {
  label: string;
  hint?: string;
  run: () => void;
}

export interface FolderRequest {
  title: string;
  extra: FolderExtra[];
  ok: string;
  /** The folder shown chosen when the dialog opens (a caller's current target), if any. */
  current?: string;
  resolve: (id: string | undefined) => void;
}

/** A playlist or clip as callers hand it in, before it has an id. */
export type NewItem = Omit<PlaylistNode, 'id'> | Omit<ClipNode, 'id'>;

export type ItemPatch = Partial<Omit<PlaylistNode, 'kind' | 'id'>> & Partial<Omit<ClipNode, 'kind' | 'id'>>;

export type LinkRead = { kind: 'playlist'; listId: string; url: string } | { kind: 'clip'; videoId: string; url: string };

const BUILT_IN = [
  { name: 'Best of Classic Rock', listId: 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE', count: 126, video: '8SbUC-UaAxE' },
  { name: "Best '90s Alternative Playlist Ever", listId: 'PLkpn4UHlnIHnfh9Ye0ysC__1f29F2Bnv1', count: 167, video: 'beINamVRGy4' },
];

/** The lists of the built-in playlists. */
export const BUILT_IN_LISTS: readonly string[] = BUILT_IN.map((b) => b.listId);

/**
 * The list id of a library record (a node's fields without its id) that is a built-in playlist
 * just as it was planted, wherever its rank and whenever it was added; null for anything else.
 */
export function plantedBuiltIn(fields: Record<string, unknown>): string | null {
  const b = BUILT_IN.find((x) => x.listId === fields.listId);
  if (!b) return null;
  // At the top of the library: a null parent, which the store leaves out.
  if (fields.parent !== undefined && fields.parent !== null) return null;
  const planted: Record<string, unknown> = {
    kind: 'playlist',
    name: b.name,
    listId: b.listId,
    url: playlistUrl(b.listId),
    count: b.count,
    thumb: thumbnailUrl(b.video, 'hq'),
  };
  for (const [k, v] of Object.entries(fields)) {
    if (k === 'rank' || k === 'addedAt' || k === 'parent') continue;
    if (!(k in planted) || planted[k] !== v) return null;
  }
  return Object.keys(planted).every((k) => k in fields) ? b.listId : null;
}

/** One piece of pasted text read as a link: a playlist unless its list is a mix or uploads list. */
export function readLink(piece: string): LinkRead | null {
  const list = parseListId(piece);
  if (list && !list.startsWith('RD') && !list.startsWith('UU')) {
    return { kind: 'playlist', listId: list, url: playlistUrl(list) };
  }
  const video = parseVideoId(piece);
  if (video) return { kind: 'clip', videoId: video, url: watchUrl(video) };
  return null;
}

/** The pieces of a pasted text: split at line breaks and commas, blanks skipped. */
export function linkPieces(text: string): string[] {
  return text
    .split(/\s*[\r\n,]\s*/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/** Local date and time as the Korean locale writes it, for backup names. */
export function localStamp(at = new Date()): string {
  return at.toLocaleString('ko-KR');
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function readRecents(v: unknown): RecentEntry[] {
  if (!Array.isArray(v)) return [];
  const out: RecentEntry[] = [];
  for (const e of v) {
    if (!isObject(e) || (e.kind !== 'playlist' && e.kind !== 'clip') || typeof e.key !== 'string' || !e.key) continue;
    out.push({
      kind: e.kind,
      key: e.key,
      name: typeof e.name === 'string' ? e.name : e.key,
      thumb: typeof e.thumb === 'string' ? e.thumb : '',
      at: isFiniteNumber(e.at) ? e.at : 0,
    });
  }
  return out;
}

function readSnapshots(v: unknown): LibrarySnapshot[] | null {
  if (!Array.isArray(v)) return null;
  const out: LibrarySnapshot[] = [];
  for (const e of v) {
    if (!isObject(e) || typeof e.text !== 'string') continue;
    out.push({
      name: typeof e.name === 'string' ? e.name : '',
      at: isFiniteNumber(e.at) ? e.at : 0,
      text: e.text,
    });
  }
  return out;
}

function readCollapsed(v: unknown): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (!isObject(v)) return out;
  for (const [k, b] of Object.entries(v)) if (typeof b === 'boolean' && k !== '__proto__') out[k] = b;
  return out;
}

interface TreeIndex {
  node: Map<string, LibraryNode>;
  parent: Map<string, string | null>;
}

export class LibraryStore {
  nodes = $state.raw<LibraryNode[]>([]);
  sortModes = $state.raw<SortModes>({});
  ranks: Ranks = new Map();
  version = $state(0);
  seeded = false;
  recents = $state.raw<RecentEntry[]>([]);
  snapshots = $state.raw<LibrarySnapshot[]>([]);
  collapsed = $state.raw<Record<string, boolean>>({});
  folderByName = false;
  /** The pending folder request, drawn by the folder picker dialog. */
  folderRequest = $state.raw<FolderRequest | null>(null);
  /**
   * Set when "library.jsonl" could neither be read nor kept aside: nothing is written over it
   * during this run.
   */
  libraryLocked = $state.raw<string | null>(null);

  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  /** The last save asked for; it ends after every earlier one (never fails). */
  private saving: Promise<void> = Promise.resolve();
  /** Awaited before the library file is written (the sync keeps first what its log lacks). */
  private beforeSave: ((text: string) => Promise<void>) | undefined;
  /** Told once the library file holds a text (the sync lets go of what it no longer owes). */
  private afterSave: ((text: string) => void) | undefined;
  private snapshotsLocked = false;
  private indexCache: { nodes: LibraryNode[]; index: TreeIndex } | undefined;

  constructor(
    private api = commandApi,
    private now: () => number = Date.now,
  ) {}

  /** The list id of a record that is a built-in playlist as planted; null otherwise. */
  plantedBuiltIn(fields: Record<string, unknown>): string | null {
    return plantedBuiltIn(fields);
  }

  /** The change counter under the name the frame reads. */
  get changes(): number {
    return this.version;
  }

  /** Start-up step for the setting folderSort "name". */
  sortFoldersByName(): 0 | 1 {
    return this.setFolderByName(true);
  }

  // ---- reading the tree ----

  private get index(): TreeIndex {
    const nodes = this.nodes;
    if (this.indexCache?.nodes === nodes) return this.indexCache.index;
    const index: TreeIndex = { node: new Map(), parent: new Map() };
    const walk = (list: readonly LibraryNode[], parent: string | null): void => {
      for (const n of list) {
        if (index.node.has(n.id)) continue;
        index.node.set(n.id, n);
        index.parent.set(n.id, parent);
        if (n.kind === 'folder') walk(n.children, n.id);
      }
    };
    walk(nodes, null);
    this.indexCache = { nodes, index };
    return index;
  }

  find(id: string | null | undefined): LibraryNode | undefined {
    return id ? this.index.node.get(id) : undefined;
  }

  findFolder(id: string | null | undefined): FolderNode | undefined {
    const n = this.find(id);
    return n?.kind === 'folder' ? n : undefined;
  }

  parentOf(id: string): string | null {
    return this.index.parent.get(id) ?? null;
  }

  childrenOf(id: string | null): LibraryNode[] {
    if (id === null || id === ALL) return this.nodes;
    return this.findFolder(id)?.children ?? [];
  }

  pathOf(id: string | null): FolderNode[] {
    const out: FolderNode[] = [];
    let f = this.findFolder(id);
    while (f) {
      out.unshift(f);
      f = this.findFolder(this.parentOf(f.id));
    }
    return out;
  }

  locate(id: string): string[] {
    return this.pathOf(this.parentOf(id)).map((f) => f.name);
  }

  counts(folder: string | null): { folders: number; playlists: number; clips: number } {
    const c = { folders: 0, playlists: 0, clips: 0 };
    for (const n of this.childrenOf(folder)) {
      if (n.kind === 'folder') c.folders++;
      else if (n.kind === 'playlist') c.playlists++;
      else c.clips++;
    }
    return c;
  }

  sortModeOf(id: string | null): string {
    const key = id ?? '';
    return Object.hasOwn(this.sortModes, key) ? this.sortModes[key] : 'manual';
  }

  sortItems(rows: readonly LibraryRow[], mode: string, reverse = false): LibraryRow[] {
    let out: LibraryRow[];
    if (mode === 'name') {
      out = rows.slice().sort((a, b) => nameCollator.compare(a.node.name, b.node.name));
    } else if (mode === 'views') {
      const views = (r: LibraryRow): number => {
        const n =
          r.node.kind === 'playlist'
            ? parseCount(metaCache.lists[r.node.listId]?.viewCount ?? '')
            : parseCount(metaCache.clips[r.node.videoId]?.views ?? '');
        return Number.isFinite(n) ? n : -1;
      };
      out = rows
        .map((r) => ({ r, v: views(r) }))
        .sort((a, b) => b.v - a.v)
        .map((x) => x.r);
    } else {
      out = rows.slice();
    }
    return reverse ? out.reverse() : out;
  }

  text(): string {
    return serializeLibrary({ nodes: this.nodes, sortModes: this.sortModes }, this.ranks);
  }

  // ---- saving ----

  guardSaves(guard: (text: string) => Promise<void>, saved?: (text: string) => void): void {
    this.beforeSave = guard;
    this.afterSave = saved;
  }

  private commit(nodes: LibraryNode[], sortModes: SortModes = this.sortModes): void {
    this.nodes = this.folderByName ? foldersFirstByName(nodes) : nodes;
    this.sortModes = sortModes;
    this.version++;
    this.scheduleSave();
  }

  private scheduleSave(): void {
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      void this.writeLibrary();
    }, SAVE_DELAY_MS);
  }

  /**
   * Saves one after another, each of the text when its turn comes: a save whose guard waits long
   * would otherwise write its older text over a later save's.
   */
  private writeLibrary(unless?: string): Promise<void> {
    const save = this.saving.then(() => this.writeNow(unless));
    this.saving = save;
    return save;
  }

  private async writeNow(unless?: string): Promise<void> {
    if (this.libraryLocked !== null) return;
    try {
      const text = this.text();
      if (text === unless) return;
      await this.beforeSave?.(text);
      await this.api.storeWrite(LIBRARY_FILE, text);
      this.afterSave?.(text);
    } catch (e) {
      console.warn('library not saved', e);
    }
  }

  /** Writes a pending save now (the page is going away). */
  async flush(): Promise<void> {
    // A save under way is part of what is pending.
    if (this.saveTimer === undefined) return this.saving;
    clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
    await this.writeLibrary();
  }

  // ---- loading ----

  private apply(parsed: ParsedLibrary, changed: boolean, stored?: string): void {
    this.ranks = parsed.ranks;
    const nodes = parsed.data.nodes;
    const ordered = this.folderByName ? foldersFirstByName(nodes) : nodes;
    this.nodes = ordered;
    this.sortModes = parsed.data.sortModes;
    if (changed || ordered !== nodes) {
      this.version++;
      this.scheduleSave();
    } else {
      clearTimeout(this.saveTimer);
      this.saveTimer = undefined;
      // Stored again in canonical form; a file already in that form is not rewritten.
      void this.writeLibrary(stored);
    }
  }

  /**
   * Replaces the library with a library text. False when the text is not a library; throws
   * the parser's error for a line that is not JSON.
   */
  loadText(text: string, changed: boolean): boolean {
    return runAtOnce(this.loadTextInSlices(text, changed)) === true;
  }

  /**
   * `loadText` with the text read between slices, so the page draws meanwhile. The library
   * takes it in the last slice; null, with nothing changed, when it was edited meanwhile.
   */
  *loadTextInSlices(text: string, changed: boolean): Generator<void, boolean | null> {
    const version = this.version;
    const parsed = yield* parseLibraryInSlices(text, newId);
    if (this.version !== version) return null;
    if (!parsed) return false;
    this.apply(parsed, changed);
    return true;
  }

  /**
   * Takes new field values of nodes it holds, as a sync read found them, node by node instead
   * of rebuilding the tree from a whole text; answers each node's record as the library now
   * holds it. Null, with nothing changed, when a change would move a node, change its kind or
   * reorder its folder, or names no node: only a whole load takes those.
   */
  takeRecordChanges(changes: ReadonlyMap<string, Record<string, unknown>>): Map<string, Record<string, unknown>> | null {
    const made = new Map<string, LibraryNode>();
    const records = new Map<string, Record<string, unknown>>();
    for (const [id, fields] of changes) {
      const old = this.find(id);
      const rank = this.ranks.get(id);
      const parent = old ? this.parentOf(id) : null;
      if (!old || old.kind !== fields.kind || rank === undefined || !isValidRank(fields.rank) || fields.rank !== rank) return null;
      if ((fields.parent ?? null) !== parent) return null;
      const sort = old.kind === 'folder' && Object.hasOwn(this.sortModes, id) ? this.sortModes[id] : undefined;
      if (old.kind === 'folder') {
        const wanted = typeof fields.sort === 'string' && fields.sort !== 'manual' ? fields.sort : undefined;
        if (wanted !== sort) return null;
      }
      const node = nodeFromFields(fields, id, old.kind === 'folder' ? old.children : []);
      if (!node) return null;
      // Folders kept first by name move when a name changes.
      if (this.folderByName && node.kind === 'folder' && node.name !== old.name) return null;
      made.set(id, node);
      const record: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(nodeRecord(node, parent, rank, sort))) if (k !== 'id' && v !== undefined) record[k] = v;
      records.set(id, record);
    }
    this.nodes = mapTree(this.nodes, (n) => {
      const node = made.get(n.id);
      if (!node) return n;
      return node.kind === 'folder' && n.kind === 'folder' ? { ...node, children: n.children } : node;
    });
    // As a load does: no local edit to count, but the file takes the change now; in a task of
    // its own, as writing the whole text after the read and the change made one long frame.
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      void this.writeLibrary();
    }, 0);
    return records;
  }

  private async keepAside(base: string, ext: string, text: string): Promise<string | null> {
    try {
      return await keepAside(this.api, base, ext, text);
    } catch (e) {
      console.warn('could not keep', base, 'aside', e);
      return null;
    }
  }

  private tellOnce(text: string): void {
    layoutState.toast(text, 'error', undefined, 15000, 'library-load');
  }

  private plant(): void {
    const now = this.now();
    this.nodes = [
      ...this.nodes,
      ...BUILT_IN.map(
        (b): PlaylistNode => ({
          kind: 'playlist',
          id: newId(),
          listId: b.listId,
          name: b.name,
          url: playlistUrl(b.listId),
          count: b.count,
          thumb: thumbnailUrl(b.video, 'hq'),
          addedAt: now,
        }),
      ),
    ];
    this.seeded = true;
    void this.writeLibrary();
  }

  private async loadLibrary(): Promise<void> {
    let text: string | null;
    try {
      text = await this.api.storeRead(LIBRARY_FILE);
    } catch (e) {
      // Unreadable (not UTF-8, no permission): it cannot be copied from here, so it is left
      // alone and this run writes nothing over it.
      this.libraryLocked = String(e);
      this.tellOnce(`라이브러리 파일을 읽지 못했습니다 — 파일은 그대로 두고 이번 변경은 저장하지 않습니다 (${String(e)})`);
      console.error('library load failed', e);
      return;
    }
    if (text === null) {
      this.plant();
      return;
    }
    if (text.trim() === '') return;

    let parsed: ParsedLibrary | null = null;
    let failure = '라이브러리 형식이 아닙니다';
    try {
      parsed = parseLibrary(text, newId);
    } catch (e) {
      failure = String(e);
    }
    if (!parsed) {
      const kept = await this.keepAside('library.bad', '.jsonl', text);
      if (kept === null) this.libraryLocked = failure;
      this.tellOnce(
        kept
          ? `라이브러리 파일을 읽지 못해 「${kept}」로 따로 보관했습니다 (${failure})`
          : `라이브러리 파일을 읽지 못했습니다 — 파일은 그대로 두고 이번 변경은 저장하지 않습니다 (${failure})`,
      );
      console.error('library load failed', failure);
      return;
    }
    if (parsed.dropped > 0) {
      // Lines this version cannot use would vanish with the canonical rewrite.
      const kept = await this.keepAside('library.kept', '.jsonl', text);
      if (kept === null) this.libraryLocked = 'lines not kept aside';
    }
    this.apply(parsed, false, text);
  }

  private async readSide(name: string): Promise<{ ok: true; value: unknown; raw: string | null } | { ok: false; error: unknown; raw: string | null }> {
    let raw: string | null = null;
    try {
      raw = await this.api.storeRead(name);
      if (raw === null || raw.trim() === '') return { ok: true, value: undefined, raw };
      return { ok: true, value: JSON.parse(raw), raw };
    } catch (error) {
      return { ok: false, error, raw };
    }
  }

  /** Once at start: the library and each side file, every one on its own. */
  async load(): Promise<void> {
    // A change made just before the window goes away is written at once, not lost with the timer.
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') void this.flush();
      });
    }
    try {
      await this.loadLibrary();
    } catch (e) {
      console.error('library load failed', e);
    }

    const recents = await this.readSide(RECENTS_FILE);
    if (recents.ok) this.recents = readRecents(recents.value);
    else console.warn('recents unreadable', recents.error);

    const snaps = await this.readSide(SNAPSHOTS_FILE);
    const list = snaps.ok ? (snaps.value === undefined ? [] : readSnapshots(snaps.value)) : null;
    if (list) {
      this.snapshots = list.slice(0, MAX_SNAPSHOTS);
    } else {
      // Backups are kept aside before a new file replaces them; unreadable ones stay untouched.
      const kept = snaps.raw !== null ? await this.keepAside('snapshots.bad', '.json', snaps.raw) : null;
      if (kept === null) this.snapshotsLocked = true;
      console.warn('backups unreadable', snaps.ok ? 'not a list' : snaps.error);
    }

    const collapsed = await this.readSide(COLLAPSED_FILE);
    if (collapsed.ok) this.collapsed = readCollapsed(collapsed.value);
    else console.warn('folder state unreadable', collapsed.error);
  }

  // ---- changing the tree ----

  private folderOrTop(id: string | null | undefined): string | null {
    return id && id !== ALL && id !== RECENT && this.findFolder(id) ? id : null;
  }

  addFolder(parent: string | null, name: string): string | null {
    const p = this.folderOrTop(parent);
    if (depthOf(this.nodes, p) >= MAX_DEPTH) return null;
    const folder: FolderNode = { kind: 'folder', id: newId(), name: name.trim() || '새 폴더', children: [] };
    const siblings = this.childrenOf(p);
    let at = 0;
    siblings.forEach((n, i) => {
      if (n.kind === 'folder') at = i + 1;
    });
    this.commit(insertAt(this.nodes, p, at, folder));
    return folder.id;
  }

  addItem(parent: string | null, item: NewItem): string {
    const node = { ...item, id: newId(), addedAt: this.now() } as ItemNode;
    this.commit(insertAt(this.nodes, this.folderOrTop(parent), -1, node));
    return node.id;
  }

  addLinks(folder: string | null, text: string): ItemNode[] {
    const f = this.folderOrTop(folder);
    const known = new Set<string>();
    for (const r of flattenItems(this.childrenOf(f), [], false)) {
      known.add(r.node.kind === 'playlist' ? r.node.listId : r.node.videoId);
    }
    const now = this.now();
    const added: ItemNode[] = [];
    for (const piece of linkPieces(text)) {
      const link = readLink(piece);
      if (!link) continue;
      const key = link.kind === 'playlist' ? link.listId : link.videoId;
      if (known.has(key)) continue;
      known.add(key);
      added.push(
        link.kind === 'playlist'
          ? { kind: 'playlist', id: newId(), listId: key, name: key, url: link.url, addedAt: now }
          : { kind: 'clip', id: newId(), videoId: key, name: key, url: link.url, thumb: thumbnailUrl(key), addedAt: now },
      );
    }
    if (added.length === 0) return [];
    let nodes = this.nodes;
    for (const n of added) nodes = insertAt(nodes, f, -1, n);
    this.commit(nodes);
    for (const n of added) void this.enrich(n.id);
    return added;
  }

  update(id: string, patch: ItemPatch | { name: string }): void {
    if (!this.find(id)) return;
    const nodes = mapTree(this.nodes, (n) => {
      if (n.id !== id) return n;
      const next: Record<string, unknown> = { ...n };
      for (const [k, v] of Object.entries(patch)) {
        if (v === undefined) delete next[k];
        else next[k] = v;
      }
      return next as unknown as LibraryNode;
    });
    this.commit(nodes);
  }

  rename(id: string, name: string): void {
    const t = name.trim();
    if (t) this.update(id, { name: t });
  }

  toggleFav(id: string): void {
    const n = this.find(id);
    if (!n || n.kind === 'folder') return;
    this.update(id, isStarred(n) ? { fav: undefined, mark: undefined } : { fav: true });
  }

  /** Removes the node and everything under it; answers what `restoreRemoved` puts back. */
  remove(id: string): RemovedNode | undefined {
    const node = this.find(id);
    if (!node) return undefined;
    const removed: RemovedNode = { node, parent: this.parentOf(id), ranks: new Map(), sortModes: {} };
    eachNode(node, (n) => {
      const rank = this.ranks.get(n.id);
      if (rank !== undefined) removed.ranks.set(n.id, rank);
      if (n.kind === 'folder' && Object.hasOwn(this.sortModes, n.id)) removed.sortModes[n.id] = this.sortModes[n.id];
    });
    this.commit(removeNode(this.nodes, id));
    return removed;
  }

  /**
   * Puts removed nodes back as they stood: in the folder that held them (the top level when it
   * is gone) at their rank, and nothing else changes, so an edit another device made meanwhile
   * stays. A node the library holds again stays as it is. Answers how many came back.
   */
  restoreRemoved(removed: readonly RemovedNode[]): number {
    // Every node ranked as the next save writes it, so the ones put back fall in by rank.
    this.text();
    const held = new Set(this.index.node.keys());
    const modes = { ...this.sortModes };
    let nodes = this.nodes;
    const back: string[] = [];
    for (const r of removed) {
      const node = lackedPart(r.node, held);
      if (!node) continue;
      // Gone, or moved so deep that the node would pass the depth limit in it: the top level.
      const fits = (p: string) => depthOf(nodes, p) + 1 + heightOf(node) <= MAX_DEPTH;
      const holder = r.parent !== null && findNode(nodes, r.parent)?.kind === 'folder' && fits(r.parent) ? r.parent : null;
      const siblings = holder === null ? nodes : (findNode(nodes, holder) as FolderNode).children;
      const rank = r.ranks.get(node.id);
      const at = rank === undefined ? -1 : siblings.findIndex((s) => !((this.ranks.get(s.id) ?? '') < rank));
      nodes = insertAt(nodes, holder, at, node);
      eachNode(node, (n) => {
        held.add(n.id);
        const rk = r.ranks.get(n.id);
        if (rk === undefined) this.ranks.delete(n.id);
        else this.ranks.set(n.id, rk);
        if (Object.hasOwn(r.sortModes, n.id)) modes[n.id] = r.sortModes[n.id];
      });
      back.push(node.id);
    }
    if (back.length === 0) return 0;
    this.commit(nodes, modes);
    // A rank that no longer lies between its neighbours' is made anew, theirs kept.
    for (const id of back) {
      const list = this.childrenOf(this.parentOf(id));
      const i = list.findIndex((n) => n.id === id);
      const rank = this.ranks.get(id);
      if (rank === undefined) continue;
      const before = i > 0 ? this.ranks.get(list[i - 1].id) : '';
      const after = i < list.length - 1 ? this.ranks.get(list[i + 1].id) : undefined;
      if (before === undefined || !(before < rank) || (i < list.length - 1 && (after === undefined || !(rank < after)))) this.ranks.delete(id);
    }
    return back.length;
  }

  private fits(node: LibraryNode, dest: string | null): boolean {
    return depthOf(this.nodes, dest) + 1 + heightOf(node) <= MAX_DEPTH;
  }

  move(id: string, dest: string | null, index = -1): boolean {
    const node = this.find(id);
    if (!node) return false;
    if (dest !== null && !this.findFolder(dest)) return false;
    if (dest !== null && containsNode(node, dest)) return false;
    if (!this.fits(node, dest)) return false;
    let at = index;
    if (at >= 0 && this.parentOf(id) === dest) {
      const pos = this.childrenOf(dest).findIndex((n) => n.id === id);
      if (pos >= 0 && pos < at) at--;
    }
    this.commit(insertAt(removeNode(this.nodes, id), dest, at, node));
    return true;
  }

  copy(id: string, dest: string | null): boolean {
    const node = this.find(id);
    if (!node) return false;
    if (dest !== null && !this.findFolder(dest)) return false;
    if (!this.fits(node, dest)) return false;
    this.commit(insertAt(this.nodes, dest, -1, cloneWithNewIds(node, this.now())));
    return true;
  }

  setSortMode(id: string | null, mode: string): void {
    const key = id ?? '';
    const modes = { ...this.sortModes };
    if (mode === 'manual') delete modes[key];
    else modes[key] = mode;
    this.commit(this.nodes, modes);
  }

  setFolderByName(on: boolean): 0 | 1 {
    this.folderByName = on;
    if (!on) return 0;
    const t = foldersFirstByName(this.nodes);
    if (t === this.nodes) return 0;
    this.snapshot(`폴더 가나다순 정렬 전 ${localStamp()}`);
    this.commit(t);
    return 1;
  }

  async enrich(id: string): Promise<void> {
    const n = this.find(id);
    if (!n || n.kind === 'folder') return;
    try {
      if (n.kind === 'clip') {
        const m = await this.api.ytVideoMeta(n.videoId);
        const cur = this.find(id);
        if (!cur || cur.kind !== 'clip') return;
        this.update(id, {
          name: cur.name === cur.videoId && m.title ? m.title : cur.name,
          author: m.channel || cur.author,
          thumb: m.thumb || cur.thumb,
        });
      } else {
        const [page, meta] = await Promise.all([
          this.api.ytPlaylistItems(n.listId).catch(() => null),
          this.api.ytPlaylistMeta(n.listId).catch(() => null),
        ]);
        const cur = this.find(id);
        if (!cur || cur.kind !== 'playlist') return;
        const digits = (meta?.videoCount ?? '').replace(/\D/g, '');
        const fromMeta = digits ? parseInt(digits, 10) : NaN;
        const items = page?.items ?? [];
        const count = isFiniteNumber(fromMeta) ? fromMeta : page && items.length > 0 ? items.length : cur.count;
        this.update(id, {
          name: cur.name === cur.listId && page?.title ? page.title : cur.name,
          author: meta?.channel || cur.author,
          count: isFiniteNumber(count) ? count : undefined,
          thumb: cur.thumb || items[0]?.thumb || undefined,
        });
      }
    } catch (e) {
      console.warn('enrich failed', id, e);
    }
  }

  /** Adds the items of a library text that are not in the library yet, with fresh ids. */
  importText(text: string, folder: string | null, keepFolders: boolean): { added: number; skipped: number } | null {
    const parsed = parseLibrary(text, newId);
    if (!parsed) return null;
    const known = new Set<string>();
    for (const r of flattenItems(this.nodes)) known.add(r.node.kind === 'playlist' ? r.node.listId : r.node.videoId);
    let added = 0;
    let skipped = 0;
    const now = this.now();
    const convert = (list: readonly LibraryNode[]): LibraryNode[] => {
      const out: LibraryNode[] = [];
      for (const n of list) {
        if (n.kind === 'folder') {
          const children = convert(n.children);
          if (!keepFolders) out.push(...children);
          else if (children.length > 0) out.push({ ...n, id: newId(), children });
          continue;
        }
        const key = n.kind === 'playlist' ? n.listId : n.videoId;
        if (known.has(key)) {
          skipped++;
          continue;
        }
        known.add(key);
        added++;
        out.push({ ...n, id: newId(), addedAt: isFiniteNumber(n.addedAt) ? n.addedAt : now });
      }
      return out;
    };
    const converted = convert(parsed.data.nodes);
    const f = this.folderOrTop(folder);
    let nodes = this.nodes;
    for (const n of converted) nodes = insertAt(nodes, f, -1, n);
    this.commit(nodes);
    return { added, skipped };
  }

  exportText(id: string | null): string {
    let nodes: LibraryNode[];
    if (id === null || id === ALL || id === RECENT) nodes = this.nodes;
    else {
      const n = this.find(id);
      nodes = n ? [n] : [];
    }
    return serializeLibrary({ nodes, sortModes: {} }, new Map());
  }

  // ---- side lists ----

  loadMeta(rows: readonly LibraryRow[]): Promise<void> {
    const lists: string[] = [];
    const clips: string[] = [];
    for (const r of rows) {
      if (r.node.kind === 'playlist') lists.push(r.node.listId);
      else clips.push(r.node.videoId);
    }
    return metaCache.ensure(lists, clips);
  }

  touchRecent(entry: Omit<RecentEntry, 'at'>, max: number): void {
    const fresh: RecentEntry = { ...entry, at: this.now() };
    this.recents = [fresh, ...this.recents.filter((e) => e.key !== entry.key)].slice(0, Math.max(0, max));
    this.api.storeWrite(RECENTS_FILE, JSON.stringify(this.recents)).catch((e: unknown) => console.warn('recents not saved', e));
  }

  setCollapsed(id: string, closed: boolean): void {
    if (id === '__proto__') return;
    this.collapsed = { ...this.collapsed, [id]: closed };
    this.api.storeWrite(COLLAPSED_FILE, JSON.stringify(this.collapsed)).catch((e: unknown) => console.warn('folder state not saved', e));
  }

  /** Takes a backup of the library as it is now and answers it. */
  snapshot(name: string): LibrarySnapshot {
    const s: LibrarySnapshot = { name, at: this.now(), text: this.text() };
    this.snapshots = [s, ...this.snapshots].slice(0, MAX_SNAPSHOTS);
    if (!this.snapshotsLocked) {
      this.api.storeWrite(SNAPSHOTS_FILE, JSON.stringify(this.snapshots)).catch((e: unknown) => console.warn('backups not saved', e));
    }
    return s;
  }

  /** Restores a backup; false (and nothing changed) when its text is not a readable library. */
  restoreSnapshot(s: LibrarySnapshot): boolean {
    let parsed: ParsedLibrary | null;
    try {
      parsed = parseLibrary(s.text, newId);
    } catch {
      parsed = null;
    }
    if (!parsed) return false;
    this.snapshot(`복원 전 ${localStamp()}`);
    this.apply(parsed, true);
    return true;
  }

  /** Asks the user for a folder: its id, "@all" for the top level, or undefined when cancelled. */
  folderPicker(
    title: string,
    extra: readonly (FolderExtra | { sep: true })[] = [],
    okLabel = '선택',
    current?: string,
  ): Promise<string | undefined> {
    this.folderRequest?.resolve(undefined);
    return new Promise((resolve) => {
      const request: FolderRequest = {
        title,
        extra: extra.filter((e): e is FolderExtra => !('sep' in e)),
        ok: okLabel,
        ...(current ? { current } : {}),
        resolve: (id) => {
          if (this.folderRequest === request) this.folderRequest = null;
          resolve(id);
        },
      };
      this.folderRequest = request;
    });
  }
}

export const libraryStore = new LibraryStore();

/** The one way for any screen to ask the user for a library folder. */
export function folderPicker(
  title: string,
  extra: readonly (FolderExtra | { sep: true })[] = [],
  okLabel = '선택',
  current?: string,
): Promise<string | undefined> {
  return libraryStore.folderPicker(title, extra, okLabel, current);
}
