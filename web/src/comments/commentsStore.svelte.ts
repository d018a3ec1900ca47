// The comments of one video: pages in the order read, reply threads opened on demand, and the
// translation jobs of every group (six comments, the description, each reply thread).
import { untrack } from 'svelte';
import { commandApi, openExternal, type CommentItem, type VideoMeta } from '../shell/commandApi';
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { needsTranslation, watchUrl } from '../shell/text';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { currentVideoId } from '../library/search/playback';
import { combinePhase, groupCountFor, groupLines, groupSlice, type Phase } from '../shell/commentText';
import { TranslationJob } from '../translation/translationJob.svelte';
import { tabTranslationItems } from '../services/serviceMenus';
import { tabServices } from '../services/tabs';
import { readingItems } from '../player/readingMenu';

/** Handed to every comment and description translation. */
export const COMMENTS_CONTEXT = 'YouTube 댓글 — 구어·반어·밈을 자연스러운 한국어로';

export interface CommentsPage {
  items: CommentItem[];
  /** One job per six items. */
  parts: TranslationJob[];
}

export interface ReplyThread {
  items: CommentItem[];
  next: string;
  open: boolean;
  loading: boolean;
  trans: TranslationJob;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The metadata of the playing video, when the now-playing side has it. */
export function currentMeta(): VideoMeta | null {
  return (nowPlayingMeta as unknown as { meta?: VideoMeta | null }).meta ?? null;
}

class CommentsStore {
  vid = $state('');
  sort = $state(0);
  pages = $state<CommentsPage[]>([]);
  next = $state('');
  disabled = $state(false);
  loading = $state(false);
  error = $state('');
  total = $state('');
  replies = $state<Record<string, ReplyThread>>({});
  desc = new TranslationJob('comments');

  // Raised by every first page: answers started for an earlier video or sort are dropped, so
  // pages of two sorts never mix.
  private generation = 0;
  // Jobs already asked for automatically; a group of blank texts is not asked again either.
  private asked = new WeakSet<TranslationJob>();

  async load(videoId: string, sort: number, more = false): Promise<void> {
    if (more && (this.loading || !this.next || videoId !== this.vid)) return;
    if (!more) {
      this.generation++;
      this.vid = videoId;
      this.sort = sort;
      this.pages = [];
      this.next = '';
      this.disabled = false;
      this.error = '';
      this.total = '';
      this.replies = {};
      this.desc.clear();
      this.asked.delete(this.desc);
    }
    const generation = this.generation;
    this.loading = true;
    this.error = '';
    try {
      const page = await commandApi.ytComments(videoId, more ? this.next : '', this.sort);
      if (generation !== this.generation) return;
      this.pages.push({
        items: page.items,
        parts: Array.from({ length: groupCountFor(page.items.length) }, () => new TranslationJob('comments')),
      });
      this.next = page.nextPageToken;
      this.disabled = page.disabled;
      if (page.total) this.total = page.total;
    } catch (e) {
      if (generation === this.generation) this.error = message(e);
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  get count(): number {
    return this.pages.reduce((n, p) => n + p.items.length, 0);
  }

  async toggleReplies(comment: CommentItem): Promise<void> {
    const thread = this.replies[comment.commentId];
    if (thread) {
      thread.open = !thread.open;
      return;
    }
    this.replies[comment.commentId] = { items: [], next: '', open: true, loading: true, trans: new TranslationJob('comments') };
    await this.moreReplies(comment);
  }

  async moreReplies(comment: CommentItem): Promise<void> {
    const generation = this.generation;
    const thread = this.replies[comment.commentId];
    if (!thread) return;
    thread.loading = true;
    try {
      const page = await commandApi.ytCommentReplies(comment.replyToken, thread.next);
      if (generation !== this.generation) return;
      thread.items.push(...page.items);
      thread.next = page.nextPageToken;
    } catch {
      // A failed reply page is left alone: "답글 더 보기" stays while the old token does.
    } finally {
      if (generation === this.generation) thread.loading = false;
    }
  }

  /** Every group of the tab with its job and texts. */
  groups(description: string): { job: TranslationJob; texts: string[]; kind: 'page' | 'desc' | 'replies' }[] {
    const out: { job: TranslationJob; texts: string[]; kind: 'page' | 'desc' | 'replies' }[] = [];
    for (const page of this.pages) {
      page.parts.forEach((job, k) => out.push({ job, texts: groupSlice(page.items, k).map((c) => c.text), kind: 'page' }));
    }
    out.push({ job: this.desc, texts: [description], kind: 'desc' });
    for (const thread of Object.values(this.replies)) out.push({ job: thread.trans, texts: thread.items.map((c) => c.text), kind: 'replies' });
    return out;
  }

  private translate(job: TranslationJob, texts: string[]): void {
    this.asked.add(job);
    if (texts.every((t) => t.trim() === '')) return;
    const services = tabServices('comments');
    untrack(() => job.run(groupLines(texts), services, COMMENTS_CONTEXT));
  }

  /** Starts every group that was never asked; the view calls it whenever groups appear. */
  autoTranslate(description: string): void {
    if (settingsStore.s.transView === 'orig') return;
    for (const g of this.groups(description)) {
      if (this.asked.has(g.job)) continue;
      if (g.kind === 'desc' && !needsTranslation(description)) continue;
      if (g.kind === 'replies' && g.texts.length === 0) continue;
      this.translate(g.job, g.texts);
    }
  }

  /** Translates everything again, also groups that ran before. */
  retranslate(description: string): void {
    for (const g of this.groups(description)) {
      if (g.kind === 'desc' && !description.trim()) continue;
      this.translate(g.job, g.texts);
    }
  }

  phase(): Phase {
    return combinePhase(this.groups('').map((g) => g.job.phase));
  }

  menu(event: MouseEvent | null): void {
    const items = (): MenuItem[] => {
      const s = settingsStore.s;
      const rows: MenuItem[] = [
        {
          kind: 'seg',
          label: '순서',
          options: [
            { value: 0, label: '인기순' },
            { value: 1, label: '최신순' },
          ],
          value: s.commentSort,
          pick: (value) => {
            s.commentSort = value === 1 ? 1 : 0;
          },
        },
        { sep: true },
        ...readingItems(true),
        { sep: true },
        ...tabTranslationItems('comments', () => this.retranslate(currentMeta()?.description ?? '')),
      ];
      const videoId = currentVideoId();
      if (videoId) {
        rows.push({ sep: true }, { label: 'YouTube 에서 댓글 보기', icon: 'external', run: () => void openExternal(watchUrl(videoId)) });
      }
      return rows;
    };
    layoutState.contextMenu(event, items, '댓글');
  }
}

export const commentsStore = new CommentsStore();

/** The tab's combined translation phase, for the tab badge. */
export function commentsPhase(): Phase {
  return commentsStore.phase();
}

/** The tab's menu, opened as the tab's settings. */
export function commentsMenu(event: MouseEvent | null): void {
  commentsStore.menu(event);
}
