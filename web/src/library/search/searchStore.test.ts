import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistPage, PlaylistResult, VideoItem, VideoPage } from '../../shell/commandApi';

const api = await vi.hoisted(async () =>
  (await import('../../test/commandApiFake')).fakeCommandApi({
    ytSearch: vi.fn(),
    ytSearchPlaylists: vi.fn(),
    ytVideoMeta: vi.fn(),
    ytPlaylistItems: vi.fn(),
    ytPlaylistMeta: vi.fn(),
  }),
);
vi.mock('../../shell/commandApi', () => import('../../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { searchStore } = await import('./searchStore.svelte');
const { libraryStore, metaCache } = await import('../libraryStore.svelte');
const { layoutState } = await import('../../shell/layout.svelte');

const VID = 'dQw4w9WgXcQ';

function pl(listId: string): PlaylistResult {
  return { listId, title: `list ${listId}`, channel: 'Owner', thumb: `t-${listId}`, videoCount: '12 videos', updated: '' };
}
function vid(videoId: string): VideoItem {
  return { videoId, title: `video ${videoId}`, channel: 'Ch', channelThumb: '', thumb: `t-${videoId}`, published: '', views: '', length: '1:00' };
}
function lists(ids: string[], next = ''): PlaylistPage {
  return { items: ids.map(pl), nextPageToken: next };
}
function videos(ids: string[], next = ''): VideoPage {
  return { items: ids.map(vid), nextPageToken: next };
}

function resetSearch(): void {
  Object.assign(searchStore, {
    q: '',
    kind: 'all',
    sort: 'rel',
    lists: [],
    videos: [],
    nextL: '',
    nextV: '',
    loading: false,
    error: '',
    shown: '',
    open: '',
    preview: {},
    saved: {},
    dest: null,
  });
}

beforeEach(() => {
  for (const f of Object.values(api)) f.mockClear();
  api.ytSearch.mockReset();
  api.ytSearchPlaylists.mockReset();
  api.ytVideoMeta.mockReset();
  api.ytPlaylistItems.mockReset();
  api.ytPlaylistMeta.mockReset();
  vi.spyOn(metaCache, 'ensure').mockResolvedValue();
  vi.spyOn(libraryStore, 'enrich').mockResolvedValue();
  libraryStore.nodes = [];
  libraryStore.snapshots = [];
  resetSearch();
});

describe('searchStore.run', () => {
  it('asks both searches, lists the results alternating, and pages on without duplicates', async () => {
    api.ytSearchPlaylists.mockResolvedValueOnce(lists(['L1', 'L2'], 'PL2'));
    api.ytSearch.mockResolvedValueOnce(videos(['a', 'b'], 'V2'));
    searchStore.q = '  some band  ';
    await searchStore.run();
    expect(api.ytSearchPlaylists).toHaveBeenCalledWith('some band', '');
    expect(api.ytSearch).toHaveBeenCalledWith('some band', '');
    expect(searchStore.rows.map((r) => r.key)).toEqual(['L1', 'a', 'L2', 'b']);
    expect([searchStore.shown, searchStore.hasMore, searchStore.loading]).toEqual(['some band', true, false]);
    expect(metaCache.ensure).toHaveBeenCalledWith(['L1', 'L2'], ['a', 'b']);

    api.ytSearchPlaylists.mockResolvedValueOnce(lists(['L2', 'L3'], ''));
    api.ytSearch.mockResolvedValueOnce(videos(['b', 'c'], 'V3'));
    await searchStore.run(true);
    expect(api.ytSearchPlaylists).toHaveBeenLastCalledWith('some band', 'PL2');
    expect(api.ytSearch).toHaveBeenLastCalledWith('some band', 'V2');
    expect(searchStore.lists.map((p) => p.listId)).toEqual(['L1', 'L2', 'L3']);
    expect(searchStore.videos.map((v) => v.videoId)).toEqual(['a', 'b', 'c']);
    expect([searchStore.nextL, searchStore.nextV]).toEqual(['', 'V3']);
  });

  it('asks only the listed kind for a later page', async () => {
    api.ytSearchPlaylists.mockResolvedValueOnce(lists(['L1'], 'PL2'));
    api.ytSearch.mockResolvedValueOnce(videos(['a'], 'V2'));
    searchStore.q = 'x';
    await searchStore.run();
    searchStore.kind = 'videos';
    api.ytSearch.mockResolvedValueOnce(videos(['b'], ''));
    await searchStore.run(true);
    expect(api.ytSearchPlaylists).toHaveBeenCalledTimes(1);
    expect(api.ytSearch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['both fail', 'reject', 'network: down'],
    ['one fails, the other finds nothing', 'empty', 'network: down'],
    ['one fails, the other finds results', 'found', ''],
  ] as const)('error when %s', async (_name, second, error) => {
    api.ytSearchPlaylists.mockRejectedValueOnce('network: down');
    if (second === 'reject') api.ytSearch.mockRejectedValueOnce('network: again');
    else api.ytSearch.mockResolvedValueOnce(videos(second === 'found' ? ['a'] : []));
    searchStore.q = 'x';
    await searchStore.run();
    expect(searchStore.error).toBe(error);
  });

  it('keeps the old token when a later page fails, so the next press asks again', async () => {
    api.ytSearchPlaylists.mockResolvedValueOnce(lists(['L1'], 'PL2'));
    api.ytSearch.mockResolvedValueOnce(videos(['a'], 'V2'));
    searchStore.q = 'x';
    await searchStore.run();
    api.ytSearchPlaylists.mockRejectedValueOnce('network: down');
    api.ytSearch.mockResolvedValueOnce(videos(['b'], 'V3'));
    await searchStore.run(true);
    expect([searchStore.nextL, searchStore.nextV, searchStore.error]).toEqual(['PL2', 'V3', '']);
  });

  it('opens a typed watch link with a playlist as one video and one playlist', async () => {
    api.ytVideoMeta.mockResolvedValueOnce({ title: 'Song', channel: 'Ch', thumb: '', published: '2024. 01. 02', views: '1,000', description: '', likes: '', length: 60 });
    api.ytPlaylistItems.mockResolvedValueOnce({ items: [vid('a')], nextPageToken: 'x', title: 'The list' });
    api.ytPlaylistMeta.mockRejectedValueOnce('network: down');
    searchStore.kind = 'videos';
    searchStore.q = `https://www.youtube.com/watch?v=${VID}&list=PL12345678`;
    await searchStore.run();
    expect(api.ytSearch).not.toHaveBeenCalled();
    expect(searchStore.kind).toBe('all');
    expect(searchStore.videos).toEqual([expect.objectContaining({ videoId: VID, title: 'Song', channel: 'Ch' })]);
    expect(searchStore.lists).toEqual([expect.objectContaining({ listId: 'PL12345678', title: 'The list', channel: 'Ch' })]);
    expect(searchStore.error).toBe('');
  });

  it('says why a link could not be opened', async () => {
    api.ytVideoMeta.mockRejectedValueOnce('YouTube: could not parse watch page');
    searchStore.q = `https://youtu.be/${VID}`;
    await searchStore.run();
    expect(searchStore.error).toBe('이 주소를 불러오지 못했습니다 — YouTube: could not parse watch page');
  });
});

describe('searchStore.toggleSave', () => {
  async function searchFor(): Promise<void> {
    api.ytSearchPlaylists.mockResolvedValueOnce(lists(['L1']));
    api.ytSearch.mockResolvedValueOnce(videos(['a']));
    searchStore.q = 'x';
    await searchStore.run();
  }
  const row = (key: string) => searchStore.rows.find((r) => r.key === key)!;

  it('saves into the chosen folder and takes the save back on a second press', async () => {
    const folder = libraryStore.addFolder(null, 'Mine')!;
    searchStore.dest = folder;
    await searchFor();
    await searchStore.toggleSave(row('L1'));
    await searchStore.toggleSave(row('a'));
    const kids = libraryStore.childrenOf(folder);
    expect(kids).toEqual([
      expect.objectContaining({ kind: 'playlist', listId: 'L1', name: 'list L1', author: 'Owner', count: 12, url: 'https://www.youtube.com/playlist?list=L1' }),
      expect.objectContaining({ kind: 'clip', videoId: 'a', name: 'video a', url: `https://www.youtube.com/watch?v=a` }),
    ]);
    expect(libraryStore.enrich).toHaveBeenCalledWith(kids[0].id);
    expect(searchStore.savedHere).toBe(2);
    expect(layoutState.toasts[0].text).toBe('저장 → Mine (2개째)');
    await searchStore.toggleSave(row('a'));
    expect(libraryStore.childrenOf(folder).map((n) => n.id)).toEqual([kids[0].id]);
    expect(layoutState.toasts[0].text).toBe('저장을 취소했습니다');
    expect(libraryStore.snapshots[0].text).toContain('"videoId":"a"');
  });

  it('saves at the top level when the chosen folder is gone', async () => {
    const folder = libraryStore.addFolder(null, 'Gone')!;
    searchStore.dest = folder;
    libraryStore.remove(folder);
    await searchFor();
    await searchStore.toggleSave(row('a'));
    expect(searchStore.dest).toBeNull();
    expect(libraryStore.nodes.map((n) => n.kind)).toEqual(['clip']);
  });

  it('offers to delete an item the library already holds, with a backup first', async () => {
    const folder = libraryStore.addFolder(null, 'Deep')!;
    libraryStore.addItem(folder, { kind: 'clip', videoId: 'a', name: 'kept', url: '' });
    await searchFor();
    const pressing = searchStore.toggleSave(row('a'));
    expect(layoutState.prompt?.message).toBe('「Deep」 에 있습니다. 라이브러리에서 지울까요?');
    layoutState.prompt!.resolve('');
    layoutState.prompt = null;
    await pressing;
    expect(libraryStore.childrenOf(folder)).toEqual([]);
    expect(libraryStore.snapshots[0].name).toMatch(/^삭제 전 /);
    expect(libraryStore.snapshots[0].text).toContain('"videoId":"a"');
    expect(layoutState.toasts[0].text).toBe('라이브러리에서 지웠습니다');
    // An edit after the delete stays through its undo.
    libraryStore.rename(folder, 'Renamed since');
    layoutState.toasts[0].action!.run();
    expect(libraryStore.childrenOf(folder).map((n) => n.name)).toEqual(['kept']);
    expect(libraryStore.find(folder)?.name).toBe('Renamed since');
  });

  it('leaves the library alone when the delete is declined', async () => {
    libraryStore.addItem(null, { kind: 'playlist', listId: 'L1', name: 'kept', url: '' });
    await searchFor();
    const pressing = searchStore.toggleSave(row('L1'));
    layoutState.prompt!.resolve(null);
    layoutState.prompt = null;
    await pressing;
    expect(libraryStore.nodes.map((n) => n.name)).toEqual(['kept']);
    expect(libraryStore.snapshots).toEqual([]);
  });
});

describe('searchStore previews and kinds', () => {
  it('reads a preview once and folds the other playlist', async () => {
    api.ytPlaylistItems.mockResolvedValue({ items: [vid('p1')], nextPageToken: '', title: '' });
    await searchStore.togglePreview('L1');
    await searchStore.togglePreview('L2');
    expect(searchStore.open).toBe('L2');
    await searchStore.togglePreview('L1');
    expect(api.ytPlaylistItems).toHaveBeenCalledTimes(2);
    expect(searchStore.preview.L1.map((v) => v.videoId)).toEqual(['p1']);
    await searchStore.togglePreview('L1');
    expect(searchStore.open).toBe('');
  });

  it('reports a failed preview with the error toast and keeps the results on the page', async () => {
    api.ytPlaylistItems.mockRejectedValue('Not found: playlist L9');
    searchStore.error = '';
    await searchStore.togglePreview('L9');
    expect(searchStore.error).toBe('');
    expect(searchStore.open).toBe('');
    expect(layoutState.toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'Not found: playlist L9']]);
  });

  it('runs a new search when the kind changes and the box holds another text', async () => {
    api.ytSearchPlaylists.mockResolvedValue(lists([]));
    api.ytSearch.mockResolvedValue(videos([]));
    searchStore.q = 'x';
    searchStore.shown = 'x';
    searchStore.setKind('videos');
    expect(api.ytSearch).not.toHaveBeenCalled();
    searchStore.q = 'y';
    searchStore.setKind('playlists');
    await vi.waitFor(() => expect(searchStore.shown).toBe('y'));
  });
});
