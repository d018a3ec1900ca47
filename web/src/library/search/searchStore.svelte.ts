// The search page's state and actions: two YouTube searches merged into one list, links typed
// into the box, playlist previews, and saving results into a chosen library folder.
import { commandApi, type PlaylistMeta, type PlaylistResult, type VideoItem, type VideoPage } from '../../shell/commandApi';
import { layoutState } from '../../shell/layout.svelte';
import { playlistUrl, watchUrl } from '../../shell/text';
import { flattenItems, type LibraryRow } from '../tree';
import type { LibraryNode } from '../format';
import { folderPicker, libraryStore, localStamp, metaCache } from '../libraryStore.svelte';
import { classifyLink, type LinkTarget } from './links';
import {
  appendNew,
  buildRows,
  countNumber,
  hasMorePages,
  listFromPage,
  pendingMeta,
  videoFromMeta,
  type SearchKind,
  type SearchRow,
  type SearchSort,
} from './rows';

const SAVE_TOAST = 'search-save';

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

class SearchStore {
  q = $state('');
  kind = $state<SearchKind>('all');
  sort = $state<SearchSort>('rel');
  lists = $state<PlaylistResult[]>([]);
  videos = $state<VideoItem[]>([]);
  nextL = $state('');
  nextV = $state('');
  loading = $state(false);
  error = $state('');
  shown = $state('');
  open = $state('');
  preview = $state<Record<string, VideoItem[]>>({});
  saved = $state<Record<string, string>>({});
  dest = $state<string | null>(null);

  /** Set by the search view: opens the destination folder in the library. */
  openDest: () => void = () => {};

  private previewLoading = new Set<string>();

  get destFolder(): (LibraryNode & { kind: 'folder' }) | null {
    if (this.dest === null) return null;
    const node = libraryStore.find(this.dest);
    return node && node.kind === 'folder' ? node : null;
  }

  get destName(): string {
    return this.destFolder?.name ?? '최상위';
  }

  get savedHere(): number {
    const here = this.destFolder ? this.destFolder.children : libraryStore.nodes;
    const ids = new Set(here.map((n) => n.id));
    return Object.values(this.saved).filter((id) => ids.has(id)).length;
  }

  /** listId or videoId → where the library holds it; the last one in tree order wins. */
  readonly known = $derived.by(() => {
    const map = new Map<string, LibraryRow>();
    for (const row of flattenItems(libraryStore.nodes)) {
      map.set(row.node.kind === 'playlist' ? row.node.listId : row.node.videoId, row);
    }
    return map;
  });

  readonly rows: SearchRow[] = $derived(buildRows(this.lists, this.videos, this.kind, this.sort, metaCache));

  readonly pending: number = $derived(pendingMeta(this.lists, this.videos, this.kind, metaCache));

  get hasMore(): boolean {
    return hasMorePages(this.kind, this.nextL, this.nextV);
  }

  async run(more = false): Promise<void> {
    // Later pages continue the search that is listed, whatever the box holds now.
    const s = more ? this.shown : this.q.trim();
    if (!s || this.loading) return;
    if (!more) {
      const target = classifyLink(s);
      if (target && target.kind !== 'text') return this.openLink(s, target);
    }
    this.loading = true;
    this.error = '';
    if (!more) {
      this.lists = [];
      this.videos = [];
      this.nextL = '';
      this.nextV = '';
      this.open = '';
      this.shown = s;
    }
    const askLists = !more || (this.kind !== 'videos' && this.nextL !== '');
    const askVideos = !more || (this.kind !== 'playlists' && this.nextV !== '');
    const failures: string[] = [];
    const jobs: Promise<void>[] = [];
    if (askLists) {
      jobs.push(
        commandApi.ytSearchPlaylists(s, more ? this.nextL : '').then(
          (page) => {
            this.lists = appendNew(this.lists, page.items, (p) => p.listId);
            this.nextL = page.nextPageToken;
          },
          (e) => void failures.push(message(e)),
        ),
      );
    }
    if (askVideos) {
      jobs.push(
        commandApi.ytSearch(s, more ? this.nextV : '').then(
          (page) => {
            this.videos = appendNew(this.videos, page.items, (v) => v.videoId);
            this.nextV = page.nextPageToken;
          },
          (e) => void failures.push(message(e)),
        ),
      );
    }
    await Promise.all(jobs);
    if (failures.length && this.lists.length === 0 && this.videos.length === 0) this.error = failures[0];
    this.loading = false;
    this.ensureMeta();
  }

  private ensureMeta(): void {
    void metaCache.ensure(
      this.lists.map((p) => p.listId),
      this.videos.map((v) => v.videoId),
    );
  }

  private async openLink(s: string, target: Exclude<LinkTarget, { kind: 'text' }>): Promise<void> {
    this.loading = true;
    this.error = '';
    this.lists = [];
    this.videos = [];
    this.nextL = '';
    this.nextV = '';
    this.open = '';
    this.shown = s;
    this.kind = 'all';
    const listId = target.listId;
    const settle = <T>(p: Promise<T> | null) =>
      p === null
        ? Promise.resolve(null)
        : p.then(
            (value) => ({ ok: true as const, value }),
            (e) => ({ ok: false as const, error: message(e) }),
          );
    const [video, page, meta] = await Promise.all([
      settle(target.kind === 'video' ? commandApi.ytVideoMeta(target.videoId) : null),
      settle<VideoPage>(listId ? commandApi.ytPlaylistItems(listId, '') : null),
      settle<PlaylistMeta>(listId ? commandApi.ytPlaylistMeta(listId) : null),
    ]);
    if (this.shown !== s) return;
    if (target.kind === 'video' && video?.ok) this.videos = [videoFromMeta(target.videoId, video.value)];
    if (listId && page?.ok) this.lists = [listFromPage(listId, page.value, meta?.ok ? meta.value : null)];
    if (this.lists.length === 0 && this.videos.length === 0) {
      const failed = [video, page].find((r) => r && !r.ok);
      this.error =
        failed && !failed.ok
          ? `이 주소를 불러오지 못했습니다 — ${failed.error}`
          : '이 주소에서 영상·재생목록을 찾지 못했습니다';
    }
    this.loading = false;
    this.ensureMeta();
  }

  setKind(kind: SearchKind): void {
    this.kind = kind;
    const s = this.q.trim();
    if (s && s !== this.shown) void this.run();
  }

  /** Opens the page for a library selection: a folder searches its name and saves into it. */
  openFrom(selection: string | null): void {
    const node = selection === null || selection === '@all' || selection === '@recent' ? null : libraryStore.find(selection);
    if (node && node.kind === 'folder') {
      this.dest = node.id;
      this.q = node.name;
      layoutState.openSearch(false);
      if (this.shown !== node.name.trim()) void this.run();
      return;
    }
    this.dest = null;
    layoutState.openSearch(true);
  }

  isSaved(row: SearchRow): boolean {
    return this.saved[row.key] !== undefined;
  }

  async toggleSave(row: SearchRow): Promise<void> {
    const savedId = this.saved[row.key];
    if (savedId !== undefined) {
      // Still a delete from the library (the node may have been moved or edited since): the
      // same backup as every other delete comes first.
      if (libraryStore.find(savedId)) libraryStore.snapshot(`삭제 전 ${localStamp()}`);
      libraryStore.remove(savedId);
      this.forget(row.key);
      layoutState.toast('저장을 취소했습니다', 'info', undefined, 2000, SAVE_TOAST);
      return;
    }
    const held = this.known.get(row.key);
    if (held) {
      const where = held.path.length ? held.path.join(' › ') : '최상위';
      const yes = await layoutState.confirm(
        '이미 라이브러리에 있어요',
        `「${where}」 에 있습니다. 라이브러리에서 지울까요?`,
        '지우기',
        true,
      );
      if (!yes) return;
      // The same safety net as every other delete: a backup, and a toast that puts back what
      // this delete took out, and only that.
      libraryStore.snapshot(`삭제 전 ${localStamp()}`);
      const removed = libraryStore.remove(held.node.id);
      layoutState.toast(
        '라이브러리에서 지웠습니다',
        'info',
        { label: '되돌리기', run: () => void (removed && libraryStore.restoreRemoved([removed])) },
        2000,
        SAVE_TOAST,
      );
      return;
    }
    if (this.dest !== null && !this.destFolder) this.dest = null;
    let id: string;
    if (row.kind === 'playlist') {
      const p = row.p;
      const count = countNumber(row.count);
      id = libraryStore.addItem(this.dest, {
        kind: 'playlist',
        listId: p.listId,
        name: p.title,
        url: playlistUrl(p.listId),
        ...(p.channel ? { author: p.channel } : {}),
        ...(p.thumb ? { thumb: p.thumb } : {}),
        ...(count !== undefined ? { count } : {}),
      });
      void libraryStore.enrich(id);
    } else {
      const v = row.v;
      id = libraryStore.addItem(this.dest, {
        kind: 'clip',
        videoId: v.videoId,
        name: v.title,
        url: watchUrl(v.videoId),
        ...(v.channel ? { author: v.channel } : {}),
        ...(v.thumb ? { thumb: v.thumb } : {}),
      });
    }
    this.saved = { ...this.saved, [row.key]: id };
    const c = Object.keys(this.saved).length;
    layoutState.toast(
      `저장 → ${this.destName}${c > 1 ? ` (${c}개째)` : ''}`,
      'ok',
      { label: '열기', run: () => this.openDest() },
      2000,
      SAVE_TOAST,
    );
  }

  private forget(key: string): void {
    const next = { ...this.saved };
    delete next[key];
    this.saved = next;
  }

  async pickDest(): Promise<void> {
    const s = this.q.trim();
    const parent = this.dest === null ? null : libraryStore.parentOf(this.dest);
    const parentName = parent === null ? '최상위' : (libraryStore.find(parent)?.name ?? '최상위');
    const extra = s
      ? [
          {
            label: `📁 새 폴더 「${Array.from(s).slice(0, 30).join('')}」`,
            hint: `${parentName} 안`,
            run: () => {
              const id = libraryStore.addFolder(parent, s);
              if (id === null) {
                layoutState.toast('폴더는 8단계까지만 만들 수 있습니다', 'error');
                return;
              }
              this.dest = id;
              layoutState.toast(`새 폴더 「${s}」 에 저장합니다`, 'ok');
            },
          },
          { sep: true as const },
        ]
      : [];
    const chosen = await folderPicker('저장할 폴더', extra, undefined, this.dest ?? '@all');
    if (!chosen) return;
    this.dest = chosen === '@all' ? null : chosen;
  }

  /** Unfolds a playlist's preview (folding any other); its first page is read once. */
  async togglePreview(listId: string): Promise<void> {
    if (this.open === listId) {
      this.open = '';
      return;
    }
    this.open = listId;
    if (this.preview[listId] || this.previewLoading.has(listId)) return;
    this.previewLoading.add(listId);
    try {
      const page = await commandApi.ytPlaylistItems(listId, '');
      this.preview = { ...this.preview, [listId]: page.items };
    } catch (e) {
      // The results stay on the page; only the preview failed.
      layoutState.error(e);
      if (this.open === listId) this.open = '';
    } finally {
      this.previewLoading.delete(listId);
    }
  }
}

export const searchStore = new SearchStore();
