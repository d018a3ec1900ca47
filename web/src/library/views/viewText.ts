// Texts and orders the library views derive from the navigator, the store and the metadata cache.
import { formatCompactCount, formatDate, formatDuration } from '../../shell/text';

/** The parts of the library's nodes these helpers read. */
export interface ItemNode {
  kind: 'playlist' | 'clip';
  listId?: string;
  videoId?: string;
  count?: number;
}
export interface ListMeta {
  videoCount?: string;
  viewCount?: string;
  updated?: string;
}
export interface ClipMeta {
  views?: string;
  likes?: string;
  published?: string;
  length?: number;
}

/** The meta line under a library row, from its metadata cache entry. */
export function rowMetaLine(
  node: ItemNode,
  lists: Record<string, ListMeta | undefined>,
  clips: Record<string, ClipMeta | undefined>,
  now: number = Date.now(),
): string {
  const parts: string[] = [];
  if (node.kind === 'playlist') {
    const m = node.listId ? lists[node.listId] : undefined;
    const fromCache = (m?.videoCount ?? '').replace(/[^\d,]/g, '');
    const count = fromCache || (node.count !== undefined ? String(node.count) : '');
    if (count) parts.push(`${count}곡`);
    const views = m?.viewCount ? formatCompactCount(m.viewCount) : '';
    if (views) parts.push(`조회 ${views}`);
    if (m?.updated) parts.push(`업데이트 ${formatDate(m.updated, now)}`);
  } else {
    const m = node.videoId ? clips[node.videoId] : undefined;
    const views = m?.views ? formatCompactCount(m.views) : '';
    if (views) parts.push(`조회 ${views}`);
    const likes = m?.likes ? formatCompactCount(m.likes) : '';
    if (likes) parts.push(`👍 ${likes}`);
    if (m?.published) parts.push(formatDate(m.published, now));
    if (m?.length) parts.push(formatDuration(m.length));
  }
  return parts.join(' · ');
}

export interface Counts {
  folders: number;
  playlists: number;
  clips: number;
}

export function folderSummary(c: Counts): string {
  const parts = [
    c.folders ? `하위 폴더 ${c.folders}` : '',
    c.playlists ? `재생목록 ${c.playlists}` : '',
    c.clips ? `곡 ${c.clips}` : '',
  ].filter((p) => p);
  return parts.length ? parts.join(' · ') : '비어 있음';
}

export interface SyncView {
  state: string;
  lastAt: number;
  /** A sync folder or GitHub sync is set up. */
  configured: boolean;
}

/** A time as hour and minute, two digits each ("22:05"): the badge and the sync lines alike. */
export function hourMinute(ms: number): string {
  return new Date(ms).toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

export function syncLabel(s: SyncView): string {
  if (s.state === 'error') return '⚠ 동기화 오류';
  if (!s.configured) return '';
  if (s.state === 'syncing') return '동기화 중…';
  if (s.state === 'ok' && s.lastAt > 0) {
    return `동기화됨 ${hourMinute(s.lastAt)}`;
  }
  return '';
}

export type ItemSort = 'manual' | 'name' | 'views';

export const ITEM_SORTS: { mode: ItemSort; label: string }[] = [
  { mode: 'manual', label: '추가순' },
  { mode: 'name', label: '이름순' },
  { mode: 'views', label: '조회수순' },
];

export interface SortOptionView {
  active: boolean;
  arrow: string;
  tip: string;
}

/** One option of the page's item order control: views count down first, the others up. */
export function itemSortOption(mode: ItemSort, label: string, current: string, reversed: boolean): SortOptionView {
  const tail = mode === 'views' ? ' · 항목만(폴더는 직전 순서)' : ' · 폴더도 같이';
  if (mode !== current) return { active: false, arrow: '', tip: `${label}으로${tail}` };
  const down = (mode === 'views') !== reversed;
  const head = reversed ? `${label} (역순) — 한 번 더 누르면 정순` : `${label} — 한 번 더 누르면 역순`;
  return { active: true, arrow: down ? '↓' : '↑', tip: head + tail };
}

export type FolderSort = 'added' | 'name';

export const FOLDER_SORTS: { mode: FolderSort; label: string }[] = [
  { mode: 'added', label: '추가순' },
  { mode: 'name', label: '가나다순' },
];

export function folderSortOption(mode: FolderSort, label: string, current: string, reversed: boolean): SortOptionView {
  if (mode !== current) return { active: false, arrow: '', tip: `폴더 ${label}` };
  return { active: true, arrow: reversed ? '↓' : '↑', tip: `한 번 더 누르면 ${reversed ? '정순' : '역순'}` };
}

/** The folder children of a sibling list in tree order, reversed when folder order is. */
export function treeFolders<T extends { kind: string }>(children: T[], reversed: boolean): T[] {
  const folders = children.filter((c) => c.kind === 'folder');
  return reversed ? folders.reverse() : folders;
}

/** Folders are shown closed unless the collapsed map holds false for them. */
export function isFolderOpen(collapsed: Record<string, boolean | undefined>, id: string): boolean {
  return collapsed[id] === false;
}

/** A failed playlist read, said plainly; the full message stays available as the tooltip. */
export function playlistErrorText(message: string): string {
  if (/parse|HTTP 4|HTTP 5|429/i.test(message)) return 'YouTube 에서 이 재생목록을 읽지 못했어요';
  if (/network|connect|dns|error sending|timed? ?out/i.test(message)) return '인터넷 연결을 확인해 주세요';
  return message;
}

export type EmptyState =
  | { icon: '🔎'; text: '조건에 맞는 항목이 없습니다' }
  | { icon: '🕘'; text: '아직 재생한 항목이 없습니다' }
  | { icon: '📁'; text: '빈 폴더입니다' }
  | { icon: '🎵'; text: '라이브러리가 비어 있습니다' };

/** The one empty state of a page with neither rows nor folders. */
export function emptyState(filtering: boolean, sel: string | null, libraryHasNodes: boolean): EmptyState {
  if (filtering) return { icon: '🔎', text: '조건에 맞는 항목이 없습니다' };
  if (sel === '@recent') return { icon: '🕘', text: '아직 재생한 항목이 없습니다' };
  if (libraryHasNodes) return { icon: '📁', text: '빈 폴더입니다' };
  return { icon: '🎵', text: '라이브러리가 비어 있습니다' };
}

/** The caption over the rows in "@all" or while filtering. */
export function rowsCaption(count: number, folderName: string | null): string {
  return folderName ? `${count}개 — 「${folderName}」 이하` : `${count}개`;
}
