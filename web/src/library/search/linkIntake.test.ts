// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem } from '../../shell/layout.svelte';

const api = await vi.hoisted(async () =>
  (await import('../../test/commandApiFake')).fakeCommandApi({
    ytSearch: vi.fn(async () => ({ items: [], nextPageToken: '' })),
    ytSearchPlaylists: vi.fn(async () => ({ items: [], nextPageToken: '' })),
    ytVideoMeta: vi.fn(),
    ytPlaylistItems: vi.fn(),
    ytPlaylistMeta: vi.fn(),
  }),
);
vi.mock('../../shell/commandApi', () => import('../../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { linkIntake } = await import('./linkIntake.svelte');
const { searchStore } = await import('./searchStore.svelte');
const { libraryStore, metaCache } = await import('../libraryStore.svelte');
const { layoutState } = await import('../../shell/layout.svelte');
const { playerStore } = await import('../../player/playerStore.svelte');
const { thumbnailUrl } = await import('../../shell/text');

const VID = 'dQw4w9WgXcQ';
const watch = `https://www.youtube.com/watch?v=${VID}`;

function menuRows(): MenuItem[] {
  const items = layoutState.menu?.items;
  return typeof items === 'function' ? items() : (items ?? []);
}
const labels = () => menuRows().map((i) => i.label);

function paste(target: Element, text: string): Event {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  event.clipboardData = { getData: (type: string) => (type === 'text/plain' ? text : '') };
  target.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  layoutState.closeMenu();
  layoutState.toasts = [];
  libraryStore.nodes = [];
  api.ytVideoMeta.mockReset();
  api.ytPlaylistItems.mockReset();
  vi.spyOn(metaCache, 'ensure').mockResolvedValue();
  vi.spyOn(libraryStore, 'enrich').mockResolvedValue();
});

describe('linkIntake', () => {
  // Runs first: the intake starts once for the whole file, as it does once per page.
  it('holds texts received before start and takes them in order at start', () => {
    api.ytVideoMeta.mockResolvedValue({ title: 'Song' });
    linkIntake.receive('nothing here https://example.com/x');
    expect(layoutState.toasts).toEqual([]);
    linkIntake.start();
    expect(layoutState.toasts[0]?.text).toBe('「nothing here」 찾는 중');
  });

  it('says so when a text holds neither a YouTube link nor other words', () => {
    linkIntake.receive('https://example.com/only');
    expect(layoutState.toasts[0]?.text).toBe('받은 내용에서 유튜브 링크를 찾지 못했습니다');
    expect(layoutState.menu).toBeNull();
  });

  it('searches a plain text on the search page without focusing the box', () => {
    const focus = layoutState.searchFocus;
    linkIntake.receive('city pop');
    expect(searchStore.q).toBe('city pop');
    expect(layoutState.tab).toBe('search');
    expect(layoutState.searchFocus).toBe(focus);
  });

  it('offers a video with its playlist, titled from YouTube, and queues it next', async () => {
    api.ytVideoMeta.mockResolvedValue({ title: 'From YouTube' });
    linkIntake.receive(`${watch}&list=PL12345678`);
    expect(layoutState.menu?.title).toBe('받은 링크');
    expect(labels()).toEqual(['영상', '지금 재생', '다음에 재생', '재생목록 전체 재생', '라이브러리에 저장…', '유튜브에서 열기']);
    await vi.waitFor(() => expect(linkIntake.title).toBe('From YouTube'));
    expect(labels()[0]).toBe('From YouTube');
    const playNext = vi.spyOn(playerStore, 'playNext');
    menuRows()
      .find((i) => i.label === '다음에 재생')!
      .run!();
    expect(playNext.mock.calls).toEqual([
      [expect.objectContaining({ videoId: VID, title: 'From YouTube', thumb: thumbnailUrl(VID), src: { kind: 'clip', name: 'From YouTube' } })],
    ]);
    playNext.mockRestore();
    expect(layoutState.toasts[0]?.text).toBe('다음에 재생합니다');
  });

  it('names the folders of a link the library already holds and asks YouTube nothing', () => {
    const outer = libraryStore.addFolder(null, 'Outer')!;
    const inner = libraryStore.addFolder(outer, 'Inner')!;
    libraryStore.addItem(inner, { kind: 'clip', videoId: VID, name: 'Kept', url: watch, author: 'Ch' });
    linkIntake.receive(watch);
    expect(api.ytVideoMeta).not.toHaveBeenCalled();
    expect(labels()).toContain('라이브러리에 있음 — Outer › Inner');
    expect(labels()[0]).toBe('Kept');
  });

  it('opens the link menu for a link pasted outside a field, and leaves field pastes alone', () => {
    api.ytPlaylistItems.mockResolvedValue({ items: [], nextPageToken: '', title: 'A list' });
    const input = document.createElement('input');
    document.body.append(input);
    const inField = paste(input, watch);
    expect(inField.defaultPrevented).toBe(false);
    expect(layoutState.menu).toBeNull();

    const elsewhere = paste(document.body, 'https://www.youtube.com/playlist?list=PL12345678');
    expect(elsewhere.defaultPrevented).toBe(true);
    expect(labels().slice(1)).toEqual(['지금 재생', '라이브러리에 저장…', '유튜브에서 열기']);

    layoutState.closeMenu();
    const words = paste(document.body, 'just words');
    expect(words.defaultPrevented).toBe(false);
    expect(layoutState.menu).toBeNull();
    input.remove();
  });
});
