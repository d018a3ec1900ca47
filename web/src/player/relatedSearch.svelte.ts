// The info view's related search: one shown search, and a cache of ranked answers by query
// for the run. An answer for a query no longer shown is cached but not shown; failures are not
// cached, so choosing the chip again retries.
import { commandApi, type VideoItem } from '../shell/commandApi';
import type { SearchButton } from '../shell/settingsDefaults';
import { rankRelated, relatedQuery } from './related';

export interface ShownSearch {
  key: string;
  label: string;
  items: VideoItem[];
  loading: boolean;
  error: string;
}

export interface SongContext {
  artist: string;
  title: string;
  videoId: string;
  trackTitle: string;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class RelatedSearch {
  shown = $state<ShownSearch | null>(null);
  private cache = new Map<string, VideoItem[]>();
  private lastAuto = '';

  constructor(private isLive: (title: string) => boolean) {}

  async run(button: SearchButton, song: SongContext): Promise<void> {
    const key = relatedQuery(button.query, song.artist, song.title);
    const cached = this.cache.get(key);
    if (cached) {
      this.shown = { key, label: button.label, items: cached, loading: false, error: '' };
      return;
    }
    this.shown = { key, label: button.label, items: [], loading: true, error: '' };
    try {
      const page = await commandApi.ytSearch(key, '');
      const ranked = rankRelated(page.items, song.videoId, song.trackTitle, this.isLive);
      this.cache.set(key, ranked);
      if (this.shown?.key === key) this.shown = { ...this.shown, items: ranked, loading: false };
    } catch (e) {
      if (this.shown?.key === key) this.shown = { ...this.shown, loading: false, error: message(e) };
    }
  }

  /** The first button's search, once per new non-empty song key. */
  auto(songKey: string, buttons: readonly SearchButton[], song: SongContext): void {
    if (!songKey || songKey === this.lastAuto || buttons.length === 0) return;
    this.lastAuto = songKey;
    void this.run(buttons[0], song);
  }
}
