// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { render, unmountAll } from '../test/mount';
import type { Phase } from '../shell/commentText';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytComments: vi.fn(async () => ({ items: [], nextPageToken: '', disabled: false, total: '' })),
    ytCommentReplies: vi.fn(),
    ytVideoMeta: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

// jsdom has no layout: the deck's width is measured by a ResizeObserver that never fires.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const { default: NowPlayingPage } = await import('./NowPlayingPage.svelte');
const { nowPlayingTabs } = await import('../app/nowPlayingTabs.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { playerStore } = await import('./playerStore.svelte');
const { TranslationBadge, OK_SHOWN_MS } = await import('../app/tabBadge.svelte');
const { layoutState } = await import('../shell/layout.svelte');

describe('TranslationBadge', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('follows the phases of the tab', () => {
    // [phases fed in order, view mode is originals only, mark after the last]
    const cases: [Phase[], boolean, string | null][] = [
      [['run'], false, 'run'],
      [['fail'], false, 'fail'],
      [['run', 'ok'], false, 'ok'],
      [['idle', 'ok'], false, null],
      [['fail', 'ok'], false, null],
      [['run', 'idle'], false, null],
      [['run'], true, null],
      [['run', 'fail'], true, null],
    ];
    for (const [phases, off, want] of cases) {
      const badge = new TranslationBadge();
      for (const p of phases) badge.update(p, off);
      expect(badge.mark, `${phases.join(' → ')}${off ? ' (orig)' : ''}`).toBe(want);
      badge.dispose();
    }
  });

  it('shows the check only for a while after a run ends', () => {
    const badge = new TranslationBadge();
    badge.update('run', false);
    badge.update('ok', false);
    vi.advanceTimersByTime(OK_SHOWN_MS - 1);
    badge.update('ok', false);
    expect(badge.mark).toBe('ok');
    vi.advanceTimersByTime(1);
    expect(badge.mark).toBeNull();
    badge.update('ok', false);
    expect(badge.mark).toBeNull();
  });
});

describe('NowPlayingPage', () => {
  let target: HTMLElement;

  afterEach(() => {
    unmountAll();
    layoutState.closeMenu();
    playerStore.load([]);
  });

  it('says nothing plays without a track and shows no tabs', () => {
    target = render(NowPlayingPage, { variant: 'col', tabs: nowPlayingTabs });
    expect(target.textContent).toContain('재생 중인 곡이 없습니다');
    expect(target.querySelector('[role="tab"]')).toBeNull();
  });

  it('hosts the comments tab for the current track; a click on the selected tab opens its menu', async () => {
    settingsStore.s.npTab = 'comments';
    playerStore.load([{ key: 'k', videoId: 'vid00000001', title: 'Morning Light', channel: 'Kvl Band', thumb: '', src: { kind: 'search', name: 'x' } }]);
    target = render(NowPlayingPage, { variant: 'sheet', tabs: nowPlayingTabs });
    expect(target.textContent).toContain('Morning Light');
    expect(target.textContent).toContain('Kvl Band');
    const tabs = [...target.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
    expect(tabs.map((t) => t.textContent?.trim())).toEqual(['가사', 'AI', '댓글', '팩트', '대기열', '정보']);
    const comments = tabs[2];
    expect(comments.getAttribute('aria-selected')).toBe('true');
    expect(comments.title).toBe('댓글 설정');
    expect(target.querySelector('[data-comments-tab]')).not.toBeNull();
    await vi.waitFor(() => expect(api.ytComments).toHaveBeenCalledWith('vid00000001', '', 0));
    comments.click();
    expect(layoutState.menu?.title).toBe('댓글');
    // The comments menu carries the reading rows with the autoscroll switch.
    const items = layoutState.menu!.items;
    const labels = (typeof items === 'function' ? items() : items).map((i) => i.label);
    expect(labels).toEqual(expect.arrayContaining(['글자 크기', '자동 스크롤']));
    // Another tab is assigned, not opened as a menu.
    tabs[4].click();
    flushSync();
    expect(settingsStore.s.npTab).toBe('queue');
    expect(target.querySelector('[data-queue-view]')).not.toBeNull();
    settingsStore.s.npTab = 'lyrics';
  });
});
