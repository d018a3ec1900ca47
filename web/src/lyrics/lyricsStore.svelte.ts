// The lyrics of the current song: found at the enabled sites for each query variant, cached per
// song key in "lyrics-cache.json", completed by the time-tagged lookup, and timed against the
// player's clock with a sync offset per video.
import { untrack } from 'svelte';
import { commandApi, type LyricsResult } from '../shell/commandApi';
import { settingsStore } from '../shell/settings.svelte';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { playerStore } from '../player/playerStore.svelte';
import { LYRICS_CACHE_FILE, readLyricsCache, storeLyrics, writeLyricsCache } from './lyricsCache';
import {
  currentLineIndex,
  currentWordIndex,
  lyricQueryVariants,
  parseLrc,
  rankLyricsHits,
  type LyricsHit,
  type LyricsQuery,
  type TimedLine,
} from './lyricsText';

export type SiteState = 'loading' | 'ok' | 'none';
export type SyncMiss = '' | 'none' | 'down';

/** Reloads after failures that were not a plain "nothing found". */
export const RELOAD_STEP_MS = 2500;
export const RELOADS = 2;
/** The time-tagged lookup waits this, times the attempt, before each retry. */
export const SYNC_RETRY_STEP_MS = 2000;
/** Heard a little early, so a line lights as its first sound starts. */
const LEAD_S = 0.05;

// Words of a lookup failure that only says nothing was found; any other failure may pass.
const NOTHING_FOUND = /empty|not ?found|no lyrics|404|no provider/i;
// Words of a time-tagged lookup failure that says the service did not answer.
const SERVICE_DOWN = /http (?:5\d\d|429)(?!\d)|network|timeout|timedout|time out|timed out|connect/i;

export function isRealFailure(error: string): boolean {
  return !NOTHING_FOUND.test(error);
}

export function syncMissFor(error: string): SyncMiss {
  return SERVICE_DOWN.test(error) ? 'down' : 'none';
}

const round2 = (n: number) => Math.round(n * 100) / 100;
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function hitOf(site: string, r: LyricsResult): LyricsHit {
  return { site, plain: r.plain, synced: r.synced, url: r.sourceUrl };
}

export class LyricsStore {
  key = $state('');
  hits = $state.raw<LyricsHit[]>([]);
  sites = $state.raw<Record<string, SiteState>>({});
  syncMiss = $state<SyncMiss>('');
  syncBusy = $state(false);

  // Raised by every load; answers of an older load are dropped even for the same song.
  private generation = 0;
  // Raised by every time-tagged lookup and every load: only the newest lookup writes.
  private syncGeneration = 0;
  private cache: Map<string, LyricsHit[]> | null = null;
  private cacheRead: Promise<void> | null = null;
  // Songs whose cached hits already had their time-tagged lookup in this run.
  private lookedUp = new Set<string>();
  private stop: (() => void) | null = null;

  get videoId(): string {
    return playerStore.current?.videoId ?? '';
  }

  get pinned(): string {
    const id = this.videoId;
    return (id && settingsStore.s.lyricsPick[id]) || '';
  }

  ranked = $derived(rankLyricsHits(this.hits, settingsStore.s.lyricsSites, this.pinned));
  shown = $derived<LyricsHit | null>(this.ranked[0] ?? null);
  // Keyed on the text itself, so the parse runs once per shown text and never per clock tick.
  private shownSynced = $derived(this.shown?.synced.trim() ? this.shown.synced : '');
  lrc = $derived<TimedLine[]>(parseLrc(this.shownSynced));
  synced = $derived(this.lrc.length > 0);
  lines = $derived<string[]>(
    this.synced ? this.lrc.map((l) => l.text) : this.shown?.plain ? this.shown.plain.split('\n').map((l) => l.trimEnd()) : [],
  );
  text = $derived(this.lines.join('\n'));

  get offset(): number {
    const id = this.videoId;
    return (id && settingsStore.s.lyricsOffsets[id]) || 0;
  }

  /** Seconds into the song (or the chapter) with the video's offset. */
  get clock(): number {
    return playerStore.time - this.chapterStart() + LEAD_S + this.offset;
  }

  cur = $derived(this.synced ? currentLineIndex(this.lrc, this.clock) : -1);
  word = $derived(this.synced && this.cur >= 0 ? currentWordIndex(this.lrc[this.cur], this.clock) : -1);

  get loading(): boolean {
    return Object.values(this.sites).includes('loading');
  }

  private chapterStart(): number {
    return nowPlayingMeta.chapter?.start ?? 0;
  }

  private enabledSites(): string[] {
    return [...settingsStore.s.lyricsSites];
  }

  private setSite(site: string, state: SiteState): void {
    this.sites = { ...this.sites, [site]: state };
  }

  private allSites(state: SiteState): void {
    this.sites = Object.fromEntries(this.enabledSites().map((site) => [site, state]));
  }

  private async readCache(): Promise<void> {
    this.cacheRead ??= (async () => {
      try {
        this.cache = readLyricsCache(await commandApi.storeRead(LYRICS_CACHE_FILE));
      } catch {
        this.cache = new Map();
      }
    })();
    await this.cacheRead;
  }

  private saveToCache(key: string, hits: readonly LyricsHit[]): void {
    if (!this.cache) return;
    storeLyrics(this.cache, key, hits);
    commandApi.storeWrite(LYRICS_CACHE_FILE, writeLyricsCache(this.cache)).catch(() => {});
  }

  /** Finds the lyrics of the current song key; `force` skips the cache. */
  async load(force = false, attempt = 0): Promise<void> {
    const generation = ++this.generation;
    this.syncGeneration++;
    const key = nowPlayingMeta.songKey;
    const query: LyricsQuery = { ...nowPlayingMeta.query };
    if (key !== this.key || !key) {
      // The previous song's lines never show under the new one.
      this.key = key;
      this.hits = [];
      this.sites = {};
    }
    if (!key) return;
    const live = () => generation === this.generation && nowPlayingMeta.songKey === key;

    await this.readCache();
    if (!live()) return;
    this.syncMiss = '';
    this.syncBusy = false;

    const cached = force ? undefined : this.cache?.get(key);
    if (cached) {
      this.hits = cached;
      this.sites = Object.fromEntries(this.enabledSites().map((s) => [s, cached.some((h) => h.site === s) ? 'ok' : 'none']));
      if (!cached.some((h) => h.synced.trim()) && !this.lookedUp.has(key)) {
        this.lookedUp.add(key);
        await this.lookUpSynced(key, query.artist, query.title);
      }
      return;
    }

    this.hits = [];
    let winner: LyricsQuery | null = null;
    let real = false;
    for (const variant of lyricQueryVariants(query.artist, query.title)) {
      const sites = this.enabledSites();
      this.allSites('loading');
      await Promise.all(
        sites.map(async (site) => {
          try {
            const r = await commandApi.fetchLyrics(variant.artist, variant.title, site);
            if (!live()) return;
            if (r.plain.trim() || r.synced.trim()) {
              this.hits = [...this.hits, hitOf(site, r)];
              this.setSite(site, 'ok');
            } else {
              this.setSite(site, 'none');
            }
          } catch (e) {
            if (!live()) return;
            this.setSite(site, 'none');
            if (isRealFailure(errorText(e))) real = true;
          }
        }),
      );
      if (!live()) return;
      if (this.hits.length) {
        winner = variant;
        break;
      }
    }

    if (!winner) {
      if (real && attempt < RELOADS) {
        this.allSites('loading');
        await sleep(RELOAD_STEP_MS * (attempt + 1));
        if (live()) await this.load(force, attempt + 1);
      }
      return;
    }
    if (!this.hits.some((h) => h.synced.trim())) await this.lookUpSynced(key, winner.artist, winner.title);
    if (live() && this.hits.length) this.saveToCache(key, this.hits);
  }

  /** The time-tagged lookup, retried while its service is down. */
  private async lookUpSynced(key: string, artist: string, title: string): Promise<void> {
    const generation = ++this.syncGeneration;
    const live = () => generation === this.syncGeneration && nowPlayingMeta.songKey === key;
    this.syncBusy = true;
    const attempts = 1 + Math.max(0, Math.trunc(settingsStore.s.syncRetries) || 0);
    for (let i = 0; i < attempts; i++) {
      if (i > 0) await sleep(SYNC_RETRY_STEP_MS * i);
      if (!live()) return;
      let r: LyricsResult;
      try {
        r = await commandApi.fetchSyncedLyrics(artist, title);
      } catch (e) {
        if (!live()) return;
        this.syncMiss = syncMissFor(errorText(e));
        if (this.syncMiss === 'none') break;
        continue;
      }
      if (!live()) return;
      if (r.synced.trim()) {
        this.hits = [...this.hits.filter((h) => h.site !== r.source), hitOf(r.source, r)];
        this.syncMiss = '';
        this.saveToCache(key, this.hits);
      } else {
        this.syncMiss = 'none';
      }
      break;
    }
    if (live()) this.syncBusy = false;
  }

  /** Pins a site for the current video, or unpins it when it is the pinned one. */
  pick(site: string): void {
    const id = this.videoId;
    if (!id) return;
    const picks = { ...settingsStore.s.lyricsPick };
    if (picks[id] === site) delete picks[id];
    else picks[id] = site;
    settingsStore.s.lyricsPick = picks;
  }

  private setOffset(n: number): void {
    const id = this.videoId;
    if (!id) return;
    const offsets = { ...settingsStore.s.lyricsOffsets };
    if (Math.abs(n) < 0.001) delete offsets[id];
    else offsets[id] = n;
    settingsStore.s.lyricsOffsets = offsets;
  }

  nudge(delta: number): void {
    this.setOffset(round2(this.offset + delta));
  }

  /** Sets the offset so that line i is the one playing now. */
  syncTo(i: number): void {
    const line = this.lrc[i];
    if (!line) return;
    this.setOffset(round2(line.t - (playerStore.time - this.chapterStart()) - LEAD_S));
  }

  seekTo(i: number): void {
    const line = this.lrc[i];
    if (line) playerStore.seek(line.t + this.chapterStart() - this.offset);
  }

  async retrySync(): Promise<void> {
    const key = this.key;
    if (!key) return;
    const { artist, title } = nowPlayingMeta.query;
    await this.lookUpSynced(key, artist, title);
  }

  /** Follows the song key; answers the way to stop following it. */
  init(): () => void {
    this.stop ??= $effect.root(() => {
      $effect(() => {
        const key = nowPlayingMeta.songKey;
        untrack(() => {
          if (key !== this.key) void this.load();
        });
      });
    });
    return () => {
      this.stop?.();
      this.stop = null;
    };
  }
}

export const lyricsStore = new LyricsStore();
