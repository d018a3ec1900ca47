// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, settle, unmountAll } from '../test/mount';
import type { CommentItem, CommentPage } from '../shell/commandApi';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    // Translation is not what these cases look at: it never answers.
    translate: vi.fn(() => new Promise<string>(() => {})),
    aiChatStream: vi.fn(() => ({ id: 1, done: new Promise<string>(() => {}) })),
    ytComments: vi.fn(),
    ytCommentReplies: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { default: CommentsTab } = await import('./CommentsTab.svelte');
const { playerStore } = await import('../player/playerStore.svelte');
const { nowPlayingMeta } = await import('../player/nowPlayingMeta.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { commentsStore } = await import('./commentsStore.svelte');

function comment(id: string, extra: Partial<CommentItem> = {}): CommentItem {
  return { author: `@${id}`, authorThumb: '', text: `text ${id}`, likes: '', published: '', replyCount: '', replyToken: '', commentId: id, ...extra };
}
function page(items: CommentItem[], extra: Partial<CommentPage> = {}): CommentPage {
  return { items, nextPageToken: '', disabled: false, total: '', ...extra };
}
let target: HTMLElement;

beforeEach(() => {
  api.ytComments.mockReset();
  api.ytCommentReplies.mockReset();
  // The store lives for the whole run: forget the video of the previous case.
  commentsStore.vid = '';
  settingsStore.s.commentSort = 0;
  settingsStore.s.transView = 'both';
  playerStore.load([{ key: 'k1', videoId: 'vid00000001', title: 'Song', channel: '', thumb: '', src: { kind: 'search', name: 'x' } }]);
  nowPlayingMeta.metas = {};
});

afterEach(unmountAll);

describe('CommentsTab', () => {
  it('asks nothing and says so without a current track', async () => {
    playerStore.load([]);
    target = render(CommentsTab);
    await settle();
    expect(target.textContent).toContain('곡을 재생하면 댓글이 여기에 나옵니다');
    expect(api.ytComments).not.toHaveBeenCalled();
  });

  it('draws comment texts as text, with time stamps as seek buttons', async () => {
    api.ytComments.mockResolvedValue(page([comment('c1', { text: '<img src=x onerror="window.hit=1"> 1:02:03 and 4:05', likes: '12' })], { total: '3' }));
    target = render(CommentsTab);
    await settle();
    expect(target.querySelector('img[src="x"]')).toBeNull();
    expect(target.textContent).toContain('<img src=x onerror="window.hit=1">');
    const stamps = [...target.querySelectorAll<HTMLButtonElement>('button.stamp')];
    expect(stamps.map((b) => b.textContent)).toEqual(['1:02:03', '4:05']);
    const seek = vi.spyOn(playerStore, 'seek');
    stamps[0].click();
    stamps[1].click();
    expect(seek.mock.calls).toEqual([[3723], [245]]);
    seek.mockRestore();
    expect(target.textContent).toContain('👍 12');
    expect(target.textContent).toContain('댓글 1개 — 끝 · YouTube 표시 3개');
  });

  it('reads the first page again with the new sort when the setting changes', async () => {
    api.ytComments.mockResolvedValueOnce(page([comment('top')])).mockResolvedValueOnce(page([comment('new')]));
    target = render(CommentsTab);
    await settle();
    settingsStore.s.commentSort = 1;
    await settle();
    expect(api.ytComments.mock.calls).toEqual([
      ['vid00000001', '', 0],
      ['vid00000001', '', 1],
    ]);
    expect(target.textContent).toContain('text new');
    expect(target.textContent).not.toContain('text top');
  });

  it('opens replies under a top-level comment, never under a reply', async () => {
    api.ytComments.mockResolvedValue(page([comment('c1', { replyToken: 'R1', replyCount: '2' }), comment('c2')]));
    api.ytCommentReplies.mockResolvedValue(page([comment('r1', { replyToken: 'never' })], { nextPageToken: 'R2' }));
    target = render(CommentsTab);
    await settle();
    const buttons = [...target.querySelectorAll<HTMLButtonElement>('button.replies')];
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['▸ 답글 2']);
    buttons[0].click();
    await settle();
    expect(api.ytCommentReplies).toHaveBeenCalledWith('R1', '');
    expect(target.textContent).toContain('text r1');
    expect(target.querySelectorAll('button.replies')).toHaveLength(1);
    expect(target.querySelector('button.replies')?.textContent?.trim()).toBe('▾ 답글 2');
    expect(target.textContent).toContain('답글 더 보기');
  });

  it('shows a video with comments off, with its description card', async () => {
    nowPlayingMeta.metas = {
      vid00000001: {
        description: 'About 0:30',
        channel: 'Ch',
        published: '2024. 01. 02',
        views: '1,000',
        title: '',
        thumb: '',
        likes: '',
        length: 0,
      },
    };
    api.ytComments.mockResolvedValue(page([], { disabled: true }));
    target = render(CommentsTab);
    await settle();
    expect(target.textContent).toContain('원글');
    expect(target.textContent).toContain('Ch · 2024. 01. 02. · 조회 1,000');
    expect(target.textContent).toContain('이 영상은 댓글이 꺼져 있습니다');
    expect(target.querySelectorAll('article')).toHaveLength(0);
  });

  it('offers a retry when the first page fails', async () => {
    api.ytComments.mockRejectedValueOnce('network: down').mockResolvedValueOnce(page([comment('ok')]));
    target = render(CommentsTab);
    await settle();
    expect(target.textContent).toContain('⚠ 댓글을 불러오지 못했습니다');
    expect(target.textContent).toContain('network: down');
    [...target.querySelectorAll('button')].find((b) => b.textContent === '다시 시도')!.click();
    await settle();
    expect(target.textContent).toContain('text ok');
  });

  it('waits for the user after a later page fails instead of asking again at once', async () => {
    api.ytComments
      .mockResolvedValueOnce(page([comment('c1')], { nextPageToken: 'T2' }))
      .mockRejectedValueOnce('YouTube comments HTTP 429 Too Many Requests')
      .mockResolvedValueOnce(page([comment('c2')]));
    target = render(CommentsTab);
    await settle();
    expect(target.querySelector('.marker')).not.toBeNull();
    await commentsStore.load('vid00000001', 0, true);
    await settle();
    expect(target.querySelector('.marker')).toBeNull();
    expect(target.textContent).toContain('⚠ YouTube comments HTTP 429 Too Many Requests');
    expect(target.textContent).not.toContain('— 끝');
    target.querySelector<HTMLButtonElement>('button.retry')!.click();
    await settle();
    expect(api.ytComments.mock.calls.map((c) => c[1])).toEqual(['', 'T2', 'T2']);
    expect(target.textContent).toContain('text c2');
    expect(target.textContent).toContain('댓글 2개 — 끝');
  });
});
