import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommentItem, CommentPage } from '../shell/commandApi';
import { deferred } from '../test/commandApiFake';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytComments: vi.fn(),
    ytCommentReplies: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { commentsStore } = await import('./commentsStore.svelte');

function comment(id: string, extra: Partial<CommentItem> = {}): CommentItem {
  return { author: `@${id}`, authorThumb: '', text: `text ${id}`, likes: '', published: '', replyCount: '', replyToken: '', commentId: id, ...extra };
}
function page(ids: string[], extra: Partial<CommentPage> = {}): CommentPage {
  return { items: ids.map((id) => comment(id)), nextPageToken: '', disabled: false, total: '', ...extra };
}

beforeEach(() => {
  api.ytComments.mockReset();
  api.ytCommentReplies.mockReset();
});

describe('commentsStore.load', () => {
  it('drops a page that arrives after the sort changed, so two sorts never mix', async () => {
    const popular = deferred<CommentPage>();
    const newest = deferred<CommentPage>();
    api.ytComments.mockReturnValueOnce(popular.promise).mockReturnValueOnce(newest.promise);
    const first = commentsStore.load('vid1', 0);
    const second = commentsStore.load('vid1', 1);
    newest.resolve(page(['n1', 'n2'], { nextPageToken: 'N2', total: '2' }));
    await second;
    popular.resolve(page(['p1'], { nextPageToken: 'P2', total: '99' }));
    await first;
    expect(api.ytComments.mock.calls).toEqual([
      ['vid1', '', 0],
      ['vid1', '', 1],
    ]);
    expect(commentsStore.pages.map((p) => p.items.map((c) => c.commentId))).toEqual([['n1', 'n2']]);
    expect([commentsStore.next, commentsStore.total, commentsStore.sort, commentsStore.loading]).toEqual(['N2', '2', 1, false]);
  });

  it('keeps loading on while the newer request runs when an older one fails', async () => {
    const old = deferred<CommentPage>();
    const current = deferred<CommentPage>();
    api.ytComments.mockReturnValueOnce(old.promise).mockReturnValueOnce(current.promise);
    const a = commentsStore.load('vidA', 0);
    const b = commentsStore.load('vidB', 0);
    old.reject('network: down');
    await a;
    expect(commentsStore.error).toBe('');
    expect(commentsStore.loading).toBe(true);
    current.resolve(page(['b1']));
    await b;
    expect(commentsStore.vid).toBe('vidB');
    expect(commentsStore.loading).toBe(false);
  });

  it('pages on with the last token and makes one translation job per six comments', async () => {
    const twenty = Array.from({ length: 20 }, (_, i) => `c${i}`);
    api.ytComments
      .mockResolvedValueOnce(page(twenty, { nextPageToken: 'T2', total: '1,234' }))
      .mockResolvedValueOnce(page(['last'], { nextPageToken: '', total: '' }));
    await commentsStore.load('v', 0);
    expect(commentsStore.pages[0].parts).toHaveLength(4);
    await commentsStore.load('v', 0, true);
    expect(api.ytComments.mock.calls[1]).toEqual(['v', 'T2', 0]);
    expect(commentsStore.count).toBe(21);
    // The total of the first answer stays when a later page has none.
    expect(commentsStore.total).toBe('1,234');
    expect(commentsStore.next).toBe('');
    // Without a token there is nothing more to ask.
    await commentsStore.load('v', 0, true);
    expect(api.ytComments).toHaveBeenCalledTimes(2);
  });

  it('keeps the pages read when a later page fails', async () => {
    api.ytComments.mockResolvedValueOnce(page(['a'], { nextPageToken: 'T2' })).mockRejectedValueOnce('YouTube comments HTTP 500 Internal Server Error');
    await commentsStore.load('v', 0);
    await commentsStore.load('v', 0, true);
    expect(commentsStore.count).toBe(1);
    expect(commentsStore.error).toBe('YouTube comments HTTP 500 Internal Server Error');
    expect(commentsStore.next).toBe('T2');
  });

  it('marks a video whose comments are off', async () => {
    api.ytComments.mockResolvedValueOnce(page([], { disabled: true }));
    await commentsStore.load('off', 0);
    expect(commentsStore.disabled).toBe(true);
    expect(commentsStore.pages[0].items).toEqual([]);
  });
});

describe('commentsStore replies', () => {
  it('opens a thread, pages it, folds it, and ignores a failed page', async () => {
    api.ytComments.mockResolvedValueOnce(page(['top']));
    await commentsStore.load('v', 0);
    const top = comment('top', { replyToken: 'R', replyCount: '3' });
    api.ytCommentReplies
      .mockResolvedValueOnce(page(['r1', 'r2'], { nextPageToken: 'R2' }))
      .mockRejectedValueOnce('network: down')
      .mockResolvedValueOnce(page(['r3']));
    await commentsStore.toggleReplies(top);
    const thread = () => commentsStore.replies.top;
    expect(thread().items.map((c) => c.commentId)).toEqual(['r1', 'r2']);
    expect([thread().open, thread().loading, thread().next]).toEqual([true, false, 'R2']);
    await commentsStore.moreReplies(top);
    expect(thread().items).toHaveLength(2);
    expect(thread().next).toBe('R2');
    await commentsStore.moreReplies(top);
    expect(api.ytCommentReplies.mock.calls).toEqual([
      ['R', ''],
      ['R', 'R2'],
      ['R', 'R2'],
    ]);
    expect(thread().items.map((c) => c.commentId)).toEqual(['r1', 'r2', 'r3']);
    await commentsStore.toggleReplies(top);
    expect(thread().open).toBe(false);
    expect(api.ytCommentReplies).toHaveBeenCalledTimes(3);
  });

  it('drops replies that arrive after the video changed', async () => {
    api.ytComments.mockResolvedValue(page(['top']));
    await commentsStore.load('v1', 0);
    const replies = deferred<CommentPage>();
    api.ytCommentReplies.mockReturnValueOnce(replies.promise);
    const opening = commentsStore.toggleReplies(comment('top', { replyToken: 'R' }));
    await commentsStore.load('v2', 0);
    replies.resolve(page(['late']));
    await opening;
    expect(commentsStore.replies).toEqual({});
  });
});
