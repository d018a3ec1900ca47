// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import type { PlaylistResult, VideoItem } from '../../shell/commandApi';
import { render, unmountAll } from '../../test/mount';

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

const { default: SearchPage } = await import('./SearchPage.svelte');
const { searchStore } = await import('./searchStore.svelte');
const { layoutState } = await import('../../shell/layout.svelte');
const { libraryStore, metaCache } = await import('../libraryStore.svelte');
const { playerStore } = await import('../../player/playerStore.svelte');

function pl(listId: string): PlaylistResult {
  return { listId, title: `list ${listId}`, channel: '', thumb: '', videoCount: '', updated: '' };
}
function vid(videoId: string): VideoItem {
  return { videoId, title: `video ${videoId}`, channel: '', channelThumb: '', thumb: '', published: '', views: '', length: '' };
}

let target: HTMLElement;

function key(k: string, init: KeyboardEventInit = {}, on: EventTarget = document.body): void {
  on.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}
const currentKey = () => target.querySelector('.entry.current')?.getAttribute('data-key') ?? null;
const box = () => target.querySelector<HTMLInputElement>('form input')!;

// jsdom lays nothing out.
Element.prototype.scrollIntoView ??= () => {};

beforeEach(() => {
  vi.spyOn(metaCache, 'ensure').mockResolvedValue();
  libraryStore.nodes = [];
  layoutState.showPage('search');
  Object.assign(searchStore, {
    q: 'x',
    shown: 'x',
    kind: 'all',
    sort: 'rel',
    lists: [pl('L1')],
    videos: [vid('a'), vid('b')],
    nextL: '',
    nextV: 'V2',
    loading: false,
    error: '',
    saved: {},
  });
  target = render(SearchPage);
});

afterEach(unmountAll);

describe('SearchPage keyboard', () => {
  it('leaves the box with ArrowDown and walks the entries', () => {
    box().focus();
    key('ArrowDown', {}, box());
    expect(currentKey()).toBe('L1');
    expect(document.activeElement).not.toBe(box());
    key('ArrowDown');
    key('ArrowDown');
    expect(currentKey()).toBe('b');
    key('Home');
    expect(currentKey()).toBe('L1');
    key('End');
    expect(currentKey()).toBe('b');
    key('Escape');
    expect(currentKey()).toBeNull();
  });

  it('asks for the next page from the last entry and goes back to the box from the first', () => {
    api.ytSearch.mockResolvedValue({ items: [vid('c')], nextPageToken: '' });
    key('End');
    key('ArrowDown');
    expect(api.ytSearch).toHaveBeenCalledWith('x', 'V2');
    key('Home');
    key('ArrowUp');
    expect(currentKey()).toBeNull();
    expect(document.activeElement).toBe(box());
  });

  it('saves the current entry with Enter and plays it with Shift+Enter', async () => {
    key('Home');
    key('ArrowDown');
    key('Enter');
    expect(searchStore.saved.a).toBeDefined();
    expect(libraryStore.nodes).toEqual([expect.objectContaining({ kind: 'clip', videoId: 'a' })]);
    const load = vi.spyOn(playerStore, 'load');
    key('Enter', { shiftKey: true });
    expect(load.mock.calls).toEqual([[[expect.objectContaining({ videoId: 'a' })], 0, { title: '검색: x' }]]);
    expect(playerStore.current?.videoId).toBe('a');
    load.mockRestore();
  });

  it('ignores keys with Alt, with a menu open, and plain keys with Ctrl', () => {
    key('Home', { altKey: true });
    expect(currentKey()).toBeNull();
    key('Home', { ctrlKey: true });
    expect(currentKey()).toBeNull();
    layoutState.contextMenu(null, [{ label: 'x' }]);
    key('Home');
    expect(currentKey()).toBeNull();
    layoutState.closeMenu();
  });
});
