import { describe, expect, it } from 'vitest';
import {
  emptyState,
  folderSortOption,
  folderSummary,
  isFolderOpen,
  itemSortOption,
  playlistErrorText,
  rowMetaLine,
  syncLabel,
  treeFolders,
} from './viewText';

const NOW = new Date(2025, 5, 15, 12, 0, 0).getTime();

describe('rowMetaLine', () => {
  const lists = {
    PLfull: { videoCount: '1,234 videos', viewCount: '15,000 views', updated: '2024-05-01' },
    PLbare: { videoCount: 'No videos', viewCount: 'No views', updated: '' },
  };
  const clips = {
    full: { views: '123456789', likes: '9,999', published: '2024-05-01', length: 3725 },
    none: { views: '', likes: '', published: '', length: 0 },
  };

  it.each([
    ['playlist with a full entry', { kind: 'playlist', listId: 'PLfull', count: 3 }, '1,234곡 · 조회 2만 · 업데이트 2024. 05. 01.'],
    ['playlist count falls back to the node', { kind: 'playlist', listId: 'PLbare', count: 3 }, '3곡'],
    ['playlist without entry or count', { kind: 'playlist', listId: 'PLnone' }, ''],
    ['clip with a full entry', { kind: 'clip', videoId: 'full' }, '조회 1.2억 · 👍 9,999 · 2024. 05. 01. · 1:02:05'],
    ['clip with an empty entry', { kind: 'clip', videoId: 'none' }, ''],
    ['clip without entry', { kind: 'clip', videoId: 'zzz' }, ''],
  ] as const)('%s', (_name, node, want) => {
    expect(rowMetaLine(node, lists, clips, NOW)).toBe(want);
  });
});

describe('folderSummary', () => {
  it.each([
    [{ folders: 2, playlists: 1, clips: 5 }, '하위 폴더 2 · 재생목록 1 · 곡 5'],
    [{ folders: 0, playlists: 0, clips: 5 }, '곡 5'],
    [{ folders: 0, playlists: 0, clips: 0 }, '비어 있음'],
  ])('%j', (counts, want) => {
    expect(folderSummary(counts)).toBe(want);
  });
});

describe('syncLabel', () => {
  it.each([
    ['error shows even when nothing is set up', { state: 'error', lastAt: 0, configured: false }, '⚠ 동기화 오류'],
    ['not set up', { state: 'ok', lastAt: NOW, configured: false }, ''],
    ['syncing', { state: 'syncing', lastAt: 0, configured: true }, '동기화 중…'],
    ['before the first pass', { state: 'off', lastAt: 0, configured: true }, ''],
    ['stopped because the library changed', { state: 'idle', lastAt: NOW, configured: true }, ''],
  ])('%s', (_name, view, want) => {
    expect(syncLabel(view)).toBe(want);
  });

  it('shows the time of the last pass in two-digit hours and minutes', () => {
    const at = new Date(2025, 0, 1, 9, 5).getTime();
    expect(syncLabel({ state: 'ok', lastAt: at, configured: true })).toBe('동기화됨 09:05');
  });
});

describe('sort controls', () => {
  it.each([
    ['views, in order', 'views', '조회수순', false, '↓', '조회수순 — 한 번 더 누르면 역순 · 항목만(폴더는 직전 순서)'],
    ['views, reversed', 'views', '조회수순', true, '↑', '조회수순 (역순) — 한 번 더 누르면 정순 · 항목만(폴더는 직전 순서)'],
    ['name, in order', 'name', '이름순', false, '↑', '이름순 — 한 번 더 누르면 역순 · 폴더도 같이'],
    ['name, reversed', 'name', '이름순', true, '↓', '이름순 (역순) — 한 번 더 누르면 정순 · 폴더도 같이'],
  ] as const)('active item order: %s', (_name, mode, label, rev, arrow, tip) => {
    expect(itemSortOption(mode, label, mode, rev)).toEqual({ active: true, arrow, tip });
  });

  it('names the other item orders', () => {
    expect(itemSortOption('views', '조회수순', 'manual', false)).toEqual({
      active: false,
      arrow: '',
      tip: '조회수순으로 · 항목만(폴더는 직전 순서)',
    });
    expect(itemSortOption('manual', '추가순', 'name', true).tip).toBe('추가순으로 · 폴더도 같이');
  });

  it('folder order shows up for in order and down for reversed', () => {
    expect(folderSortOption('name', '가나다순', 'name', false)).toEqual({ active: true, arrow: '↑', tip: '한 번 더 누르면 역순' });
    expect(folderSortOption('name', '가나다순', 'name', true)).toEqual({ active: true, arrow: '↓', tip: '한 번 더 누르면 정순' });
    expect(folderSortOption('added', '추가순', 'name', true)).toEqual({ active: false, arrow: '', tip: '폴더 추가순' });
  });

  it('lists only folders in the tree, reversed with the folder order', () => {
    const kids = [
      { kind: 'folder', id: 'a' },
      { kind: 'clip', id: 'x' },
      { kind: 'folder', id: 'b' },
    ];
    expect(treeFolders(kids, false).map((k) => k.id)).toEqual(['a', 'b']);
    expect(treeFolders(kids, true).map((k) => k.id)).toEqual(['b', 'a']);
    expect(kids.map((k) => k.id)).toEqual(['a', 'x', 'b']);
  });

  it('shows a folder closed unless it was opened', () => {
    expect(isFolderOpen({}, 'f')).toBe(false);
    expect(isFolderOpen({ f: true }, 'f')).toBe(false);
    expect(isFolderOpen({ f: false }, 'f')).toBe(true);
  });
});

describe('playlistErrorText', () => {
  it.each([
    ['YouTube browse HTTP 403 Forbidden', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['YouTube: could not parse playlist page', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['YouTube browse HTTP 503 Service Unavailable', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['status 429', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['network: Could not connect to server', '인터넷 연결을 확인해 주세요'],
    ['network: Connection refused', '인터넷 연결을 확인해 주세요'],
    ['Could not resolve host (DNS)', '인터넷 연결을 확인해 주세요'],
    ['error sending request', '인터넷 연결을 확인해 주세요'],
    ['operation timed out', '인터넷 연결을 확인해 주세요'],
    ['Timeout was reached', '인터넷 연결을 확인해 주세요'],
    ['time out', '인터넷 연결을 확인해 주세요'],
    ["YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a playlist)", "YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a playlist)"],
  ])('%s', (message, want) => {
    expect(playlistErrorText(message)).toBe(want);
  });
});

describe('emptyState', () => {
  it.each([
    [true, '@recent', true, '조건에 맞는 항목이 없습니다'],
    [false, '@recent', true, '아직 재생한 항목이 없습니다'],
    [false, 'folder-1', true, '빈 폴더입니다'],
    [false, null, false, '라이브러리가 비어 있습니다'],
  ] as const)('filtering=%s sel=%s hasNodes=%s', (filtering, sel, has, want) => {
    expect(emptyState(filtering, sel, has).text).toBe(want);
  });
});
