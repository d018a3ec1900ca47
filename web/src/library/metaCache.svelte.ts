// YouTube counts and dates for library and search rows, kept in "meta-cache.json". Entries are
// fresh for seven days; failed look-ups are remembered for a while so that an offline library
// does not ask again on every redraw.

import { commandApi } from '../shell/commandApi';

export interface ListMeta {
  videoCount: string;
  viewCount: string;
  updated: string;
  at: number;
}

export interface ClipMeta {
  views: string;
  likes: string;
  published: string;
  length: number;
  at: number;
}

export const META_FILE = 'meta-cache.json';
export const META_FRESH_MS = 604_800_000;
export const META_RETRY_MS = 10 * 60_000;
const MAX_PER_CALL = 60;
const BATCH = 6;
const WRITE_DELAY_MS = 1500;

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

function readEntries<T>(v: unknown, make: (o: Obj, at: number) => T): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isObject(v)) return out;
  for (const [id, e] of Object.entries(v)) {
    if (id === '__proto__' || !isObject(e)) continue;
    const at = finite(e.at);
    if (at !== undefined) out[id] = make(e, at);
  }
  return out;
}

export class MetaCache {
  lists = $state<Record<string, ListMeta>>({});
  clips = $state<Record<string, ClipMeta>>({});

  private loaded: Promise<void> | undefined;
  private fetchingLists = new Set<string>();
  private fetchingClips = new Set<string>();
  private failedLists = new Map<string, number>();
  private failedClips = new Map<string, number>();
  private writeTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private now: () => number = Date.now,
    private api = commandApi,
  ) {}

  private load(): Promise<void> {
    this.loaded ??= (async () => {
      try {
        const raw = await this.api.storeRead(META_FILE);
        if (!raw) return;
        const v: unknown = JSON.parse(raw);
        if (!isObject(v)) return;
        Object.assign(
          this.lists,
          readEntries(v.lists, (e, at) => ({
            videoCount: text(e.videoCount),
            viewCount: text(e.viewCount),
            updated: text(e.updated),
            at,
          })),
        );
        Object.assign(
          this.clips,
          readEntries(v.clips, (e, at) => ({
            views: text(e.views),
            likes: text(e.likes),
            published: text(e.published),
            length: finite(e.length) ?? 0,
            at,
          })),
        );
      } catch (e) {
        // A cache: an unreadable file only means asking YouTube again.
        console.warn('meta cache unreadable', e);
      }
    })();
    return this.loaded;
  }

  private wanted(
    ids: readonly string[],
    have: Record<string, { at: number }>,
    fetching: Set<string>,
    failed: Map<string, number>,
  ): string[] {
    const now = this.now();
    const out: string[] = [];
    const seen = new Set<string>();
    for (const id of ids) {
      if (out.length >= MAX_PER_CALL) break;
      if (!id || id === '__proto__' || seen.has(id)) continue;
      seen.add(id);
      const entry = have[id];
      if (entry && now - entry.at < META_FRESH_MS) continue;
      if (fetching.has(id)) continue;
      const failedAt = failed.get(id);
      if (failedAt !== undefined && now - failedAt < META_RETRY_MS) continue;
      out.push(id);
    }
    return out;
  }

  /** Fetches what is missing or stale: at most 60 of each kind, six requests at a time. */
  async ensure(listIds: readonly string[], videoIds: readonly string[]): Promise<void> {
    await this.load();
    const lists = this.wanted(listIds, this.lists, this.fetchingLists, this.failedLists);
    const clips = this.wanted(videoIds, this.clips, this.fetchingClips, this.failedClips);
    // Marked at once, so a call made meanwhile does not pick them again.
    for (const id of lists) this.fetchingLists.add(id);
    for (const id of clips) this.fetchingClips.add(id);
    const tasks: (() => Promise<void>)[] = [
      ...lists.map((id) => () => this.fetchList(id)),
      ...clips.map((id) => () => this.fetchClip(id)),
    ];
    if (tasks.length === 0) return;
    for (let i = 0; i < tasks.length; i += BATCH) {
      await Promise.all(tasks.slice(i, i + BATCH).map((t) => t()));
    }
    this.scheduleWrite();
  }

  private async fetchList(id: string): Promise<void> {
    try {
      const m = await this.api.ytPlaylistMeta(id);
      this.lists[id] = {
        videoCount: text(m?.videoCount),
        viewCount: text(m?.viewCount),
        updated: text(m?.updated),
        at: this.now(),
      };
      this.failedLists.delete(id);
    } catch {
      this.failedLists.set(id, this.now());
    } finally {
      this.fetchingLists.delete(id);
    }
  }

  private async fetchClip(id: string): Promise<void> {
    try {
      const m = await this.api.ytVideoMeta(id);
      this.clips[id] = {
        views: text(m?.views),
        likes: text(m?.likes),
        published: text(m?.published),
        length: finite(m?.length) ?? 0,
        at: this.now(),
      };
      this.failedClips.delete(id);
    } catch {
      this.failedClips.set(id, this.now());
    } finally {
      this.fetchingClips.delete(id);
    }
  }

  private scheduleWrite(): void {
    clearTimeout(this.writeTimer);
    this.writeTimer = setTimeout(() => {
      this.writeTimer = undefined;
      const body = JSON.stringify({ lists: $state.snapshot(this.lists), clips: $state.snapshot(this.clips) });
      this.api.storeWrite(META_FILE, body).catch((e: unknown) => console.warn('meta cache not saved', e));
    }, WRITE_DELAY_MS);
  }
}

export const metaCache = new MetaCache();
