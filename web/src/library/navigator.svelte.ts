// The library page's state and actions: what is shown, filters, history, the saved place,
// multi-select, drag and drop, dialogs and play requests. Its menus are in navigatorMenus.ts,
// import and export in libraryFiles.ts.

import { untrack } from 'svelte';
import { commandApi } from '../shell/commandApi';
import { ERROR_TOAST_MS, layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { newId, parseVideoId, thumbnailUrl, watchUrl } from '../shell/text';
import type { FolderNode, ItemNode, LibraryNode } from './format';
import { ALL, RECENT, asFolder, libraryStore, linkPieces, localStamp, readLink, type LibrarySnapshot, type LinkRead, type RemovedNode } from './libraryStore.svelte';
import { playerStore } from '../player/playerStore.svelte';
import { followPlayedRecents } from './recents.svelte';
import { searchStore } from './search/searchStore.svelte';
import * as files from './libraryFiles';
import { NOT_LIBRARY } from './libraryFiles';
import * as menus from './navigatorMenus';
import { flattenItems, isStarred, type LibraryRow } from './tree';

export type Selection = string | null;

export interface Place {
  sel: Selection;
  open: string | null;
  query: string;
  fav: boolean;
  onlyPl: boolean;
  onlyClip: boolean;
  top: number;
  page?: 'search';
  label?: string;
}

/** What `resume` accepts: the saved setting, whose top level may be written as "" or null. */
export interface SavedPlace {
  sel?: string | null;
  open?: string | null;
  query?: string;
  fav?: boolean;
  onlyPl?: boolean;
  onlyClip?: boolean;
  top?: number;
}

const MAX_HISTORY = 50;
const HISTORY_MENU = 15;
export const MOVE_REFUSED = '그 폴더로는 옮길 수 없습니다';
export const LINK_UNREADABLE = '알아볼 수 없는 링크입니다';
export const TOO_DEEP = '폴더는 8단계까지만 만들 수 있습니다';

export { setSyncRunner } from './navigatorMenus';
export { NOT_LIBRARY };

export class LibraryNavigator {
  sel = $state<Selection>(null);
  query = $state('');
  fav = $state(false);
  onlyPl = $state(false);
  onlyClip = $state(false);
  open = $state.raw<LibraryNode | null>(null);
  dragId = $state<string | null>(null);
  selMode = $state(false);
  picked = $state.raw<string[]>([]);

  private anchor = '';
  private dragSet: string[] = [];
  private backStack = $state.raw<Place[]>([]);
  private fwdStack = $state.raw<Place[]>([]);
  private scrollElement: HTMLElement | null = null;
  private pendingTop: number | null = null;
  private scrollTimer: ReturnType<typeof setTimeout> | undefined;
  private resumed = false;
  private stopTracking: (() => void) | undefined;

  /** Raised to ask the library page to focus its search field. */
  searchFocus = $state(0);

  // ---- derived ----

  get itemOpen(): boolean {
    return this.open !== null;
  }

  get multiSelect(): boolean {
    return this.selMode;
  }

  get hasRows(): boolean {
    return this.rows.length > 0;
  }

  get isResumed(): boolean {
    return this.resumed;
  }

  /** Mod+A: multi-select on with every shown row picked. */
  selectAll(): void {
    this.selMode = true;
    this.picked = this.rows.map((r) => r.node.id);
  }

  focusSearch(): void {
    this.searchFocus++;
  }

  get canBack(): boolean {
    return this.backStack.length > 0;
  }

  get canFwd(): boolean {
    return this.fwdStack.length > 0;
  }

  get kindFilter(): 'playlist' | 'clip' | null {
    if (this.onlyPl && !this.onlyClip) return 'playlist';
    if (this.onlyClip && !this.onlyPl) return 'clip';
    return null;
  }

  get folder(): FolderNode | undefined {
    return libraryStore.findFolder(asFolder(this.sel));
  }

  get title(): string {
    if (this.sel === ALL) return '전체';
    if (this.sel === RECENT) return '최근 재생';
    return this.folder?.name ?? '라이브러리';
  }

  get filtering(): boolean {
    return this.query.trim() !== '' || this.fav || this.kindFilter !== null;
  }

  get filterLabel(): string {
    const parts: string[] = [];
    const q = this.query.trim();
    if (q) parts.push(`검색: ${q}`);
    if (this.fav) parts.push('즐겨찾기');
    if (this.kindFilter === 'playlist') parts.push('재생목록');
    if (this.kindFilter === 'clip') parts.push('영상');
    return parts.join(' · ');
  }

  get sortKey(): string {
    return this.sel === null || this.sel === ALL ? '' : this.sel;
  }

  get sortMode(): string {
    return libraryStore.sortModeOf(this.sortKey || null);
  }

  get sortRev(): boolean {
    return settingsStore.s.libSortRev?.[this.sortKey] === true;
  }

  folders = $derived.by((): FolderNode[] => {
    if (this.filtering || this.sel === ALL || this.sel === RECENT) return [];
    const list = libraryStore.childrenOf(asFolder(this.sel)).filter((n): n is FolderNode => n.kind === 'folder');
    return settingsStore.s.folderSortRev ? list.reverse() : list;
  });

  rows = $derived.by((): LibraryRow[] => {
    if (this.sel === RECENT) {
      const items = flattenItems(libraryStore.nodes);
      const out: LibraryRow[] = [];
      for (const e of libraryStore.recents) {
        const hit = items.find((r) => (r.node.kind === 'playlist' ? r.node.listId : r.node.videoId) === e.key);
        if (hit) out.push(hit);
      }
      return out;
    }
    const base = this.sel === ALL ? libraryStore.nodes : libraryStore.childrenOf(asFolder(this.sel));
    const deep = this.sel === ALL || this.filtering;
    const path = this.sel === ALL ? [] : libraryStore.pathOf(asFolder(this.sel)).map((f) => f.name);
    let rows = flattenItems(base, path, deep);
    const q = this.query.trim().toLowerCase();
    if (q) rows = rows.filter((r) => `${r.node.name} ${r.node.author ?? ''}`.toLowerCase().includes(q));
    if (this.fav) rows = rows.filter((r) => isStarred(r.node));
    const kind = this.kindFilter;
    if (kind) rows = rows.filter((r) => r.node.kind === kind);
    return libraryStore.sortItems(rows, libraryStore.sortModeOf(this.sel === ALL ? null : this.sel), this.sortRev);
  });

  // ---- places and history ----

  place(): Place {
    return {
      sel: this.sel,
      open: this.open?.id ?? null,
      query: this.query,
      fav: this.fav,
      onlyPl: this.onlyPl,
      onlyClip: this.onlyClip,
      top: Math.round(this.scrollElement?.scrollTop ?? 0),
    };
  }

  private pushPlace(p: Place = this.place()): void {
    this.backStack = [...this.backStack, p].slice(-MAX_HISTORY);
    this.fwdStack = [];
  }

  private validSel(sel: Selection | undefined): Selection {
    if (!sel) return null;
    if (sel === ALL || sel === RECENT) return sel;
    return libraryStore.findFolder(sel) ? sel : null;
  }

  private validOpen(id: string | null | undefined): LibraryNode | null {
    const n = libraryStore.find(id ?? null);
    return n && n.kind !== 'folder' ? n : null;
  }

  private scrollTo(top: number): void {
    const set = () => {
      if (this.scrollElement) this.scrollElement.scrollTop = top;
    };
    requestAnimationFrame(() => {
      set();
      requestAnimationFrame(set);
    });
  }

  private applyPlace(p: Place): void {
    if (p.page === 'search') {
      layoutState.tab = 'search';
      return;
    }
    this.endSelect();
    this.sel = this.validSel(p.sel);
    this.open = this.validOpen(p.open);
    this.query = p.query ?? '';
    this.fav = p.fav === true;
    this.onlyPl = p.onlyPl === true;
    this.onlyClip = p.onlyClip === true;
    layoutState.tab = 'library';
    this.scrollTo(p.top ?? 0);
  }

  go(target: Selection): void {
    if (target !== this.sel || this.open) this.pushPlace();
    if (target !== this.sel) this.endSelect();
    this.sel = target;
    this.open = null;
    layoutState.tab = 'library';
  }

  goFromSearch(target: Selection, label: string): void {
    this.backStack = [...this.backStack, { ...this.place(), page: 'search' as const, label }].slice(-MAX_HISTORY);
    this.fwdStack = [];
    this.endSelect();
    this.sel = target;
    this.open = null;
    this.query = '';
    layoutState.tab = 'library';
  }

  openItem(node: LibraryNode): void {
    this.pushPlace();
    this.open = node;
  }

  /** One level up, keeping no history; false when already at the top with nothing open. */
  up(): boolean {
    if (this.open) {
      this.open = null;
      return true;
    }
    if (this.sel === null) return false;
    if (this.sel === ALL || this.sel === RECENT) this.sel = null;
    else this.sel = libraryStore.parentOf(this.sel);
    return true;
  }

  back(): boolean {
    if (this.backStack.length === 0) return false;
    const p = this.backStack[this.backStack.length - 1];
    this.fwdStack = [...this.fwdStack, this.place()];
    this.backStack = this.backStack.slice(0, -1);
    this.applyPlace(p);
    return true;
  }

  forward(): boolean {
    if (this.fwdStack.length === 0) return false;
    const p = this.fwdStack[this.fwdStack.length - 1];
    this.backStack = [...this.backStack, this.place()].slice(-MAX_HISTORY);
    this.fwdStack = this.fwdStack.slice(0, -1);
    this.applyPlace(p);
    return true;
  }

  placeLabel(p: Place): string {
    if (p.page === 'search') return p.label ? `찾기 「${p.label}」` : '찾기';
    let label =
      p.sel === ALL ? '전체' : p.sel === RECENT ? '최근 재생' : (libraryStore.findFolder(p.sel)?.name ?? '라이브러리');
    const open = this.validOpen(p.open);
    if (open) label += ` › ${open.name}`;
    const parts: string[] = [];
    if (p.query?.trim()) parts.push(`「${p.query}」`);
    if (p.fav) parts.push('★');
    if (p.onlyPl && !p.onlyClip) parts.push('재생목록만');
    if (p.onlyClip && !p.onlyPl) parts.push('영상만');
    if (parts.length) label += ` · ${parts.join(' ')}`;
    return label;
  }

  historyMenu(event: MouseEvent | null): void {
    const places = this.backStack.slice(-HISTORY_MENU).reverse();
    if (places.length === 0) return;
    const items: MenuItem[] = places.map((p, i) => ({
      label: this.placeLabel(p),
      icon: i === 0 ? 'chevronLeft' : 'folder',
      run: () => {
        for (let k = 0; k <= i; k++) this.back();
      },
    }));
    layoutState.contextMenu(event, items, '이전 화면');
  }

  /** Applies the saved place once the library is loaded, then keeps the setting libAt current. */
  resume(at: SavedPlace | null | undefined): void {
    followPlayedRecents();
    if (at) {
      this.sel = this.validSel(at.sel ?? null);
      this.open = this.validOpen(at.open);
      this.query = typeof at.query === 'string' ? at.query : '';
      this.fav = at.fav === true;
      this.onlyPl = at.onlyPl === true;
      this.onlyClip = at.onlyClip === true;
      this.pendingTop = typeof at.top === 'number' && at.top > 0 ? at.top : null;
    }
    this.resumed = true;
    this.trackPlace();
  }

  private trackPlace(): void {
    if (this.stopTracking) return;
    this.stopTracking = $effect.root(() => {
      $effect(() => {
        const p = {
          sel: this.sel ?? '',
          open: this.open?.id ?? null,
          query: this.query,
          fav: this.fav,
          onlyPl: this.onlyPl,
          onlyClip: this.onlyClip,
        };
        untrack(() => {
          const s = settingsStore.s;
          const at = s.libAt;
          const same =
            at !== undefined &&
            (at.sel || '') === p.sel &&
            (at.open ?? null) === p.open &&
            at.query === p.query &&
            at.fav === p.fav &&
            at.onlyPl === p.onlyPl &&
            at.onlyClip === p.onlyClip;
          if (same) return;
          const keepTop = at !== undefined && (at.sel || '') === p.sel && (at.open ?? null) === p.open;
          s.libAt = { ...p, top: keepTop ? at.top : 0 };
        });
      });
    });
  }

  get scrollEl(): HTMLElement | null {
    return this.scrollElement;
  }

  /** The page's scroll area; its offset is remembered in libAt 300 ms after scrolling stops. */
  set scrollEl(el: HTMLElement | null) {
    this.scrollElement?.removeEventListener('scroll', this.onScroll);
    this.scrollElement = el;
    if (!el) return;
    const attach = () => el.addEventListener('scroll', this.onScroll, { passive: true });
    const top = this.pendingTop;
    if (top !== null) {
      this.pendingTop = null;
      requestAnimationFrame(() => {
        el.scrollTop = top;
        requestAnimationFrame(() => {
          el.scrollTop = top;
          if (this.scrollElement === el) attach();
        });
      });
    } else {
      attach();
    }
  }

  private onScroll = (): void => {
    clearTimeout(this.scrollTimer);
    this.scrollTimer = setTimeout(() => {
      const at = settingsStore.s.libAt;
      if (!this.resumed || !at || !this.scrollElement) return;
      at.top = Math.round(this.scrollElement.scrollTop);
    }, 300);
  };

  // ---- playing ----

  private playFailed(e: unknown): void {
    layoutState.error(e, '재생 실패');
  }

  async play(node: LibraryNode, shuffle = false, deep = true): Promise<void> {
    try {
      if (node.kind === 'clip') {
        const track = {
          key: newId(),
          videoId: node.videoId,
          title: node.name,
          channel: node.author ?? '',
          thumb: node.thumb || thumbnailUrl(node.videoId),
          src: { kind: 'clip' as const, name: node.name, libId: node.id, path: libraryStore.locate(node.id) },
        };
        await playerStore.load([track], 0, { title: node.name });
      } else if (node.kind === 'playlist') {
        await playerStore.playPlaylist(node.listId, node.name, { libId: node.id, shuffle });
      } else {
        const path = libraryStore.pathOf(node.id).map((f) => f.name);
        await playerStore.playItems(flattenItems(node.children, path, deep), node.name, shuffle);
      }
      if (layoutState.layout === 'compact' && !layoutState.npOpen) layoutState.toast(`▶ ${node.name}`);
    } catch (e) {
      this.playFailed(e);
    }
  }

  async playAll(shuffle: boolean): Promise<void> {
    const folder = this.folder;
    if (folder && !this.filtering) return this.play(folder, shuffle);
    const rows = this.sel === ALL && !this.filtering ? flattenItems(libraryStore.nodes) : this.rows;
    const title = this.filtering ? `${this.title} — ${this.filterLabel}` : this.title;
    try {
      await playerStore.playItems(rows, title, shuffle);
    } catch (e) {
      this.playFailed(e);
    }
  }

  async enqueue(node: LibraryNode): Promise<void> {
    try {
      if (node.kind === 'clip') {
        await playerStore.playNext({
          key: newId(),
          videoId: node.videoId,
          title: node.name,
          channel: node.author ?? '',
          thumb: node.thumb ?? '',
          src: { kind: 'clip', name: node.name, libId: node.id },
        });
        layoutState.toast('다음에 재생합니다');
      } else if (node.kind === 'playlist') {
        const page = await commandApi.ytPlaylistItems(node.listId);
        const tracks = page.items.map((v) => ({
          key: newId(),
          videoId: v.videoId,
          title: v.title,
          channel: v.channel,
          thumb: v.thumb,
          src: { kind: 'playlist' as const, name: node.name, listId: node.listId, libId: node.id },
        }));
        await playerStore.append(tracks);
        layoutState.toast(`대기열 끝에 ${tracks.length}곡을 추가했습니다`);
      }
    } catch (e) {
      layoutState.error(e);
    }
  }

  async playMany(shuffle = false): Promise<void> {
    const set = new Set(this.picked);
    const rows = this.rows.filter((r) => set.has(r.node.id));
    if (rows.length === 0) return;
    try {
      await playerStore.playItems(rows, `선택한 ${rows.length}개`, shuffle);
    } catch (e) {
      this.playFailed(e);
    }
  }

  // ---- editing ----

  async newFolder(parent: Selection): Promise<void> {
    const name = await layoutState.ask('새 폴더', '', { placeholder: '폴더 이름' });
    if (!name || !name.trim()) return;
    const id = libraryStore.addFolder(asFolder(parent), name);
    if (id === null) {
      layoutState.toast(TOO_DEEP, 'error', undefined, ERROR_TOAST_MS);
      return;
    }
    layoutState.toast(
      `「${name.trim()}」 폴더를 만들었어요`,
      'ok',
      { label: '유튜브에서 받아오기', run: () => searchStore.openFrom(id) },
      6000,
    );
  }

  async addLinks(folder: Selection): Promise<void> {
    const text = await layoutState.ask('링크 추가', '', {
      multiline: true,
      message: '재생목록·영상 링크를 한 줄에 하나씩 (여러 개 한꺼번에 가능)',
      okLabel: '추가',
      placeholder: 'https://www.youtube.com/playlist?list=…\nhttps://youtu.be/…',
    });
    if (!text || !text.trim()) return;
    const added = libraryStore.addLinks(asFolder(folder), text);
    if (added.length > 0) layoutState.toast(`${added.length}개를 추가했습니다 — 제목을 불러오는 중…`, 'ok');
    else layoutState.toast('추가할 새 링크가 없습니다 (이미 있거나 형식이 다름)');
  }

  async rename(node: LibraryNode): Promise<void> {
    const name = await layoutState.ask('이름 변경', node.name);
    if (name && name.trim()) libraryStore.rename(node.id, name);
  }

  async editUrl(node: LibraryNode): Promise<void> {
    if (node.kind === 'folder') return;
    const text = await layoutState.ask('URL 수정', node.url);
    if (!text || !text.trim()) return;
    const pieces = linkPieces(text);
    let link: LinkRead | null = null;
    let piece = '';
    for (const p of pieces) {
      link = readLink(p);
      if (link) {
        piece = p;
        break;
      }
    }
    if (!link) {
      layoutState.toast(LINK_UNREADABLE, 'error');
      return;
    }
    // A clip stays a clip with its video id, a playlist a playlist with its list id.
    if (node.kind === 'clip' && link.kind !== 'clip') {
      const video = parseVideoId(piece);
      if (!video) {
        layoutState.toast('영상에는 영상 링크만 넣을 수 있습니다', 'error');
        return;
      }
      link = { kind: 'clip', videoId: video, url: watchUrl(video) };
    }
    if (node.kind === 'playlist' && link.kind !== 'playlist') {
      layoutState.toast('재생목록에는 재생목록 링크만 넣을 수 있습니다', 'error');
      return;
    }
    if (link.kind === 'playlist') libraryStore.update(node.id, { url: link.url, listId: link.listId });
    else libraryStore.update(node.id, { url: link.url, videoId: link.videoId });
  }

  private afterRemove(holder: string | null): void {
    // The selected folder, or one inside it, is gone: show the folder that held the removed node.
    if (this.sel !== null && this.sel !== ALL && this.sel !== RECENT && !libraryStore.find(this.sel)) {
      this.sel = holder;
    }
    if (this.open && !libraryStore.find(this.open.id)) this.open = null;
  }

  restore(snap: LibrarySnapshot): void {
    if (!libraryStore.restoreSnapshot(snap)) layoutState.toast('이 백업은 읽을 수 없습니다', 'error');
  }

  private undoAction(removed: readonly (RemovedNode | undefined)[]) {
    // Undo puts back what this very delete took out, and only that: a whole backup loaded
    // instead would undo every edit another device made since.
    const back = removed.filter((r) => r !== undefined);
    return { label: '되돌리기', run: () => void libraryStore.restoreRemoved(back) };
  }

  async remove(node: LibraryNode): Promise<void> {
    const subject = node.kind === 'folder' ? `폴더 「${node.name}」와 그 안의 모든 항목` : `「${node.name}」`;
    const ok = await layoutState.confirm('삭제할까요?', `${subject}을(를) 라이브러리에서 지웁니다.`, '삭제', true);
    if (!ok) return;
    const holder = libraryStore.parentOf(node.id);
    libraryStore.snapshot(`삭제 전 ${localStamp()}`);
    const removed = libraryStore.remove(node.id);
    this.afterRemove(holder);
    layoutState.toast('삭제했습니다', 'info', this.undoAction([removed]));
  }

  async moveTo(node: LibraryNode, copy = false): Promise<void> {
    const verb = copy ? '복사할' : '옮길';
    const dest = await libraryStore.folderPicker(`「${node.name}」 — ${verb} 폴더`, [], copy ? '복사' : '옮기기');
    if (dest === undefined) return;
    const to = asFolder(dest);
    const ok = copy ? libraryStore.copy(node.id, to) : libraryStore.move(node.id, to);
    if (!ok) layoutState.toast(MOVE_REFUSED, 'error');
  }

  // ---- sorting ----

  private applyFolderOrder(order: 'added' | 'name'): void {
    const s = settingsStore.s;
    s.folderSortRev = false;
    if (s.folderSort !== order) {
      s.folderSort = order;
      libraryStore.setFolderByName(order === 'name');
    }
  }

  setSort(mode: string): void {
    const key = this.sortKey;
    const s = settingsStore.s;
    if (mode === this.sortMode) {
      const rev = !(s.libSortRev[key] === true);
      s.libSortRev = { ...s.libSortRev, [key]: rev };
      if (mode !== 'views') s.folderSortRev = rev;
      return;
    }
    libraryStore.setSortMode(key || null, mode);
    if (Object.hasOwn(s.libSortRev, key)) {
      const next = { ...s.libSortRev };
      delete next[key];
      s.libSortRev = next;
    }
    if (mode === 'views') void libraryStore.loadMeta(flattenItems(libraryStore.childrenOf(key || null)));
    else if (mode === 'name') this.applyFolderOrder('name');
    else if (mode === 'manual') this.applyFolderOrder('added');
  }

  setFolderSort(mode: 'added' | 'name'): void {
    const s = settingsStore.s;
    if (mode === s.folderSort) {
      s.folderSortRev = !s.folderSortRev;
      return;
    }
    s.folderSortRev = false;
    s.folderSort = mode;
    const r = libraryStore.setFolderByName(mode === 'name');
    if (mode === 'name') {
      layoutState.toast(
        r === 1
          ? '폴더를 가나다순으로 정리했어요 — 새 폴더도 이름 자리에 들어가요 (이전 순서는 백업에 있어요)'
          : '폴더 가나다순 — 새 폴더도 이름 자리에 들어가요',
      );
    } else {
      layoutState.toast('폴더 추가순 — 새 폴더는 맨 뒤에 들어가요');
    }
  }

  // ---- menus, import and export (navigatorMenus.ts, libraryFiles.ts) ----

  itemMenu(event: MouseEvent | null, node: LibraryNode): void {
    menus.itemMenu(this, event, node);
  }

  folderMenu(event: MouseEvent | null, folder: FolderNode | null | undefined): void {
    menus.folderMenu(this, event, folder);
  }

  get fileActions(): boolean {
    return files.fileActions();
  }

  moreMenu(event: MouseEvent | null): void {
    menus.moreMenu(this, event);
  }

  snapshotsMenu(): void {
    menus.snapshotsMenu(this);
  }

  /** Imports a text; answers what the toast said. */
  importText(text: string, folder: Selection): string {
    return files.importText(text, folder);
  }

  importPaste(folder: Selection): Promise<void> {
    return files.importPaste(folder);
  }

  importFile(folder: Selection): Promise<void> {
    return files.importFile(folder);
  }

  exportFile(): Promise<void> {
    return files.exportFile(this.sel);
  }

  // ---- multi-select ----

  isPicked(id: string): boolean {
    return this.picked.includes(id);
  }

  startSelect(id?: string): void {
    this.selMode = true;
    if (id && !this.picked.includes(id)) {
      this.picked = [...this.picked, id];
      this.anchor = id;
    }
  }

  endSelect(): void {
    this.selMode = false;
    if (this.picked.length) this.picked = [];
    this.anchor = '';
  }

  pick(id: string, range = false): void {
    this.selMode = true;
    const shown = this.rows.map((r) => r.node.id);
    const a = shown.indexOf(this.anchor);
    const b = shown.indexOf(id);
    if (range && this.anchor && a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      const set = new Set(this.picked);
      this.picked = shown.filter((x, i) => set.has(x) || (i >= lo && i <= hi));
      return;
    }
    const set = new Set(this.picked);
    if (set.has(id)) set.delete(id);
    else set.add(id);
    const order = new Map(shown.map((x, i) => [x, i]));
    this.picked = [...set].sort((x, y) => (order.get(x) ?? -1) - (order.get(y) ?? -1));
    this.anchor = id;
  }

  pickAll(): void {
    const shown = this.rows.map((r) => r.node.id);
    const set = new Set(this.picked);
    this.picked = shown.length > 0 && shown.every((x) => set.has(x)) ? [] : shown;
  }

  /** The picked ids that still name a playlist or clip. */
  private pickedItems(): ItemNode[] {
    const out: ItemNode[] = [];
    for (const id of this.picked) {
      const n = libraryStore.find(id);
      if (n && n.kind !== 'folder') out.push(n);
    }
    return out;
  }

  async moveMany(copy: boolean): Promise<void> {
    const nodes = this.pickedItems();
    if (nodes.length === 0) return;
    const verb = copy ? '복사할' : '옮길';
    const dest = await libraryStore.folderPicker(`${nodes.length}개 — ${verb} 폴더`, [], copy ? '복사' : '옮기기');
    if (dest === undefined) return;
    const to = asFolder(dest);
    let done = 0;
    let failed = 0;
    for (const n of nodes) {
      const ok = copy ? libraryStore.copy(n.id, to) : libraryStore.move(n.id, to);
      if (ok) done++;
      else failed++;
    }
    const place = to === null ? '맨 위' : `「${libraryStore.findFolder(to)?.name ?? '폴더'}」`;
    let msg = `${done}개를 ${place}${copy ? '에 복사했어요' : '(으)로 옮겼어요'}`;
    if (failed) msg += ` · ${failed}개는 못 함`;
    layoutState.toast(msg, failed ? 'info' : 'ok');
    this.endSelect();
  }

  favMany(): void {
    const nodes = this.pickedItems();
    if (nodes.length === 0) return;
    if (!nodes.every(isStarred)) {
      const un = nodes.filter((n) => !isStarred(n));
      for (const n of un) libraryStore.toggleFav(n.id);
      layoutState.toast(`${un.length}개를 즐겨찾기에 넣었어요`, 'ok');
    } else {
      for (const n of nodes) libraryStore.toggleFav(n.id);
      layoutState.toast(`${nodes.length}개를 즐겨찾기에서 뺐어요`, 'ok');
    }
  }

  async removeMany(): Promise<void> {
    const nodes = this.pickedItems();
    if (nodes.length === 0) return;
    let message = nodes
      .slice(0, 5)
      .map((n) => `· ${n.name}`)
      .join('\n');
    if (nodes.length > 5) message += `\n… 외 ${nodes.length - 5}개`;
    const ok = await layoutState.confirm(`${nodes.length}개를 삭제할까요?`, message, '삭제', true);
    if (!ok) return;
    libraryStore.snapshot(`삭제 전 ${localStamp()}`);
    const removed = nodes.map((n) => libraryStore.remove(n.id));
    if (this.open && !libraryStore.find(this.open.id)) this.open = null;
    this.endSelect();
    layoutState.toast(`${nodes.length}개를 삭제했습니다`, 'info', this.undoAction(removed));
  }

  // ---- drag and drop ----

  dragStart(event: DragEvent, id: string): void {
    this.dragId = id;
    this.dragSet = this.selMode && this.picked.includes(id) ? [...this.picked] : [];
    if (event.dataTransfer) {
      event.dataTransfer.setData('text/plain', id);
      event.dataTransfer.effectAllowed = 'copyMove';
    }
  }

  dropInto(folder: Selection, copy: boolean): void {
    const to = asFolder(folder);
    const dragged = this.dragId;
    this.dragId = null;
    if (this.dragSet.length > 1) {
      const ids = this.dragSet;
      this.dragSet = [];
      let done = 0;
      let failed = 0;
      for (const id of ids) {
        const ok = id !== to && (copy ? libraryStore.copy(id, to) : libraryStore.move(id, to));
        if (ok) done++;
        else failed++;
      }
      let msg = `${done}개를 ${copy ? '복사했어요' : '옮겼어요'}`;
      if (failed) msg += ` · ${failed}개는 못 함`;
      layoutState.toast(msg, failed ? 'info' : 'ok');
      this.endSelect();
      return;
    }
    this.dragSet = [];
    if (dragged && dragged !== to) {
      const ok = copy ? libraryStore.copy(dragged, to) : libraryStore.move(dragged, to);
      if (!ok) layoutState.toast(MOVE_REFUSED, 'error');
    }
  }

  dropBefore(target: string): void {
    const dragged = this.dragId;
    this.dragId = null;
    const set = this.dragSet;
    this.dragSet = [];
    const ids = set.length > 1 ? set.filter((id) => id !== target) : dragged && dragged !== target ? [dragged] : [];
    for (const id of ids) {
      const holder = libraryStore.parentOf(target);
      if (!libraryStore.find(target)) break;
      const index = libraryStore.childrenOf(holder).findIndex((n) => n.id === target);
      libraryStore.move(id, holder, index);
    }
    if (set.length > 1) this.endSelect();
  }
}

export const libraryNavigator = new LibraryNavigator();
