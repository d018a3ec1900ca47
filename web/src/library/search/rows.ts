// The merged result list of the search page: rows built from the two searches and the metadata
// cache, their sort orders, and the records a looked-up link turns into.
import type { PlaylistMeta, PlaylistResult, VideoItem, VideoMeta, VideoPage } from '../../shell/commandApi';
import { formatCount, formatDate, parseCount, parseDateText, thumbnailUrl } from '../../shell/text';
import { regionOwnsKey, type KeyPress } from '../../shell/focusKeys';

export type SearchKind = 'all' | 'playlists' | 'videos';
export type SearchSort = 'rel' | 'views' | 'channel' | 'date';

/** The parts of the metadata cache the rows read (entries as the cache keeps them). */
export interface ListMetaEntry {
  videoCount?: string;
  viewCount?: string;
  updated?: string;
}
export interface ClipMetaEntry {
  views?: string;
  published?: string;
}
export interface MetaLookup {
  lists: Record<string, ListMetaEntry | undefined>;
  clips: Record<string, ClipMetaEntry | undefined>;
}

export type SearchRow =
  | { kind: 'playlist'; key: string; ord: number; p: PlaylistResult; views: string; date: string; count: string }
  | { kind: 'video'; key: string; ord: number; v: VideoItem; views: string; date: string; count: string };

export function playlistRows(lists: PlaylistResult[], meta: MetaLookup): SearchRow[] {
  return lists.map((p, i) => {
    const m = meta.lists[p.listId];
    return {
      kind: 'playlist',
      key: p.listId,
      ord: 2 * i,
      p,
      views: m?.viewCount ?? '',
      date: m?.updated || p.updated,
      count: m?.videoCount || p.videoCount,
    };
  });
}

export function videoRows(videos: VideoItem[], meta: MetaLookup): SearchRow[] {
  return videos.map((v, i) => {
    const m = meta.clips[v.videoId];
    return {
      kind: 'video',
      key: v.videoId,
      ord: 2 * i + 1,
      v,
      views: m?.views || v.views,
      date: m?.published || v.published,
      count: '',
    };
  });
}

/** The rows of the listed kinds, in the order of the chosen sort (ties keep relevance order). */
export function buildRows(
  lists: PlaylistResult[],
  videos: VideoItem[],
  kind: SearchKind,
  sort: SearchSort,
  meta: MetaLookup,
  now: number = Date.now(),
): SearchRow[] {
  const rows = [
    ...(kind === 'videos' ? [] : playlistRows(lists, meta)),
    ...(kind === 'playlists' ? [] : videoRows(videos, meta)),
  ];
  return sortRows(rows, sort, now);
}

const channelCollator = new Intl.Collator('ko', { numeric: true, sensitivity: 'base' });

export function rowChannel(row: SearchRow): string {
  return row.kind === 'playlist' ? row.p.channel : row.v.channel;
}

export function rowTitle(row: SearchRow): string {
  return row.kind === 'playlist' ? row.p.title : row.v.title;
}

/** Numbers that are missing sort after every real one, in either direction. */
function byNumberDesc(a: number, b: number): number {
  const an = Number.isFinite(a);
  const bn = Number.isFinite(b);
  if (an && bn) return b - a;
  if (an) return -1;
  if (bn) return 1;
  return 0;
}

export function sortRows(rows: SearchRow[], sort: SearchSort, now: number = Date.now()): SearchRow[] {
  let cmp: (a: SearchRow, b: SearchRow) => number;
  switch (sort) {
    case 'views': {
      const n = new Map(rows.map((r) => [r, parseCount(r.views)]));
      cmp = (a, b) => byNumberDesc(n.get(a)!, n.get(b)!);
      break;
    }
    case 'channel':
      cmp = (a, b) => channelCollator.compare(rowChannel(a), rowChannel(b));
      break;
    case 'date': {
      const d = new Map(rows.map((r) => [r, parseDateText(r.date, now)]));
      cmp = (a, b) => byNumberDesc(d.get(a)!, d.get(b)!);
      break;
    }
    default:
      cmp = () => 0;
  }
  return [...rows].sort((a, b) => cmp(a, b) || a.ord - b.ord);
}

/** Appends the results whose key is not listed yet (also within the new answer itself). */
export function appendNew<T>(have: T[], add: T[], key: (item: T) => string): T[] {
  const seen = new Set(have.map(key));
  const out = [...have];
  for (const item of add) {
    const k = key(item);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(item);
  }
  return out;
}

/** Listed results of the listed kinds that have no metadata cache entry yet. */
export function pendingMeta(lists: PlaylistResult[], videos: VideoItem[], kind: SearchKind, meta: MetaLookup): number {
  let n = 0;
  if (kind !== 'videos') n += lists.filter((p) => !meta.lists[p.listId]).length;
  if (kind !== 'playlists') n += videos.filter((v) => !meta.clips[v.videoId]).length;
  return n;
}

export function hasMorePages(kind: SearchKind, nextL: string, nextV: string): boolean {
  if (kind === 'playlists') return nextL !== '';
  if (kind === 'videos') return nextV !== '';
  return nextL !== '' || nextV !== '';
}

/** The count badge of a playlist: its digits and commas only. */
export function countBadge(count: string): string {
  return count.replace(/[^\d,]/g, '');
}

/** A count text read as a whole number of videos, or undefined when it holds no digit. */
export function countNumber(count: string): number | undefined {
  const digits = count.replace(/\D/g, '');
  return digits ? parseInt(digits, 10) : undefined;
}

/** The line under a result's title: channel, views, date and (videos) length. */
export function rowInfoLine(row: SearchRow, now: number = Date.now()): string {
  const views = formatCount(row.views);
  return [
    rowChannel(row),
    views ? `조회수 ${views}회` : '',
    formatDate(row.date, now),
    row.kind === 'video' ? row.v.length : '',
  ]
    .filter((part) => part)
    .join(' · ');
}

/** The one video a looked-up video link lists. */
export function videoFromMeta(videoId: string, meta: VideoMeta): VideoItem {
  return {
    videoId,
    title: meta.title || videoId,
    channel: meta.channel,
    channelThumb: '',
    thumb: meta.thumb || thumbnailUrl(videoId),
    published: meta.published,
    views: meta.views,
    length: '',
  };
}

/** The one playlist a looked-up playlist link lists; the header answer may be missing. */
export function listFromPage(listId: string, page: VideoPage & { title?: string }, meta: PlaylistMeta | null): PlaylistResult {
  const first = page.items[0];
  return {
    listId,
    title: page.title || '재생목록',
    channel: meta?.channel || first?.channel || '',
    thumb: first?.thumb ?? '',
    videoCount: meta?.videoCount ?? '',
    updated: meta?.updated ?? '',
  };
}

export type ListKey = 'ArrowDown' | 'ArrowUp' | 'Home' | 'End' | 'PageDown' | 'PageUp' | 'Escape' | 'Enter';
const LIST_KEYS: readonly string[] = ['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp', 'Escape', 'Enter'];

/**
 * The result list's key, or null when it is not the list's: whatever else has the focus (the
 * player bar, the tools, a tree or queue row) keeps its keys, and from a button inside the list
 * the arrows still move through the list while Enter presses the button.
 */
export function listKeyFor(e: KeyPress & { target: EventTarget | null }, list: Element | null): ListKey | null {
  if (!LIST_KEYS.includes(e.key) || !regionOwnsKey(e, list)) return null;
  if ((e.ctrlKey || e.metaKey) && e.key !== 'Enter') return null;
  return e.key as ListKey;
}
