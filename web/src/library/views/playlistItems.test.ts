import { describe, expect, it, vi } from 'vitest';
import type { VideoItem, VideoPage } from '../../shell/commandApi';
import { PlaylistItems } from './playlistItems.svelte';
import { deferred } from '../../test/commandApiFake';

function vid(videoId: string): VideoItem {
  return { videoId, title: videoId, channel: '', channelThumb: '', thumb: '', published: '', views: '', length: '' };
}
function page(ids: string[], next = ''): VideoPage {
  return { items: ids.map(vid), nextPageToken: next };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

function make() {
  const ytPlaylistItems = vi.fn<(listId: string, token: string) => Promise<VideoPage>>();
  const store = new PlaylistItems({ ytPlaylistItems } as never);
  return { store, ytPlaylistItems };
}

describe('PlaylistItems', () => {
  it('shows only the second playlist when it is opened while the first is loading', async () => {
    const { store, ytPlaylistItems } = make();
    const first = deferred<VideoPage>();
    const second = deferred<VideoPage>();
    ytPlaylistItems.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    store.open('PL1');
    store.open('PL2');
    second.resolve(page(['b1'], 'T2'));
    await flush();
    first.resolve(page(['a1', 'a2'], 'T1'));
    await flush();
    expect(store.items.map((v) => v.videoId)).toEqual(['b1']);
    expect([store.listId, store.next, store.loading]).toEqual(['PL2', 'T2', false]);
  });

  it('appends the next page and stops when there is no token', async () => {
    const { store, ytPlaylistItems } = make();
    ytPlaylistItems.mockResolvedValueOnce(page(['a'], 'T2')).mockResolvedValueOnce(page(['b'], ''));
    store.open('PL');
    await flush();
    store.more();
    await flush();
    store.more();
    expect(ytPlaylistItems.mock.calls).toEqual([
      ['PL', ''],
      ['PL', 'T2'],
    ]);
    expect(store.items.map((v) => v.videoId)).toEqual(['a', 'b']);
  });

  it('retries the page that failed, keeping what was read', async () => {
    const { store, ytPlaylistItems } = make();
    ytPlaylistItems
      .mockResolvedValueOnce(page(['a'], 'T2'))
      .mockRejectedValueOnce('YouTube browse HTTP 403 Forbidden')
      .mockResolvedValueOnce(page(['b'], ''));
    store.open('PL');
    await flush();
    store.more();
    await flush();
    expect(store.error).toBe('YouTube browse HTTP 403 Forbidden');
    store.retry();
    await flush();
    expect(ytPlaylistItems.mock.calls[2]).toEqual(['PL', 'T2']);
    expect(store.items.map((v) => v.videoId)).toEqual(['a', 'b']);
    expect(store.error).toBe('');
  });
});
