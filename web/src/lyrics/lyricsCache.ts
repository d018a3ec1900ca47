// "lyrics-cache.json": the hits of the last songs, by song key, oldest first. It is only a cache,
// so whatever cannot be read is dropped rather than reported.
import type { LyricsHit } from './lyricsText';

export const LYRICS_CACHE_FILE = 'lyrics-cache.json';
export const LYRICS_CACHE_MAX = 30;

const isText = (v: unknown): v is string => typeof v === 'string';

function readHit(v: unknown): LyricsHit | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (!isText(o.site) || o.site === '' || !isText(o.plain) || !isText(o.synced) || !isText(o.url)) return null;
  return { site: o.site, plain: o.plain, synced: o.synced, url: o.url };
}

/** The cache file as an ordered map; malformed pairs and hits are left out, and a file that does
 *  not parse is an empty cache. */
export function readLyricsCache(text: string | null): Map<string, LyricsHit[]> {
  const out = new Map<string, LyricsHit[]>();
  let v: unknown;
  try {
    v = text ? JSON.parse(text) : null;
  } catch {
    return out;
  }
  if (!Array.isArray(v)) return out;
  for (const pair of v) {
    if (!Array.isArray(pair) || pair.length !== 2 || !isText(pair[0]) || pair[0] === '' || !Array.isArray(pair[1])) continue;
    const hits = pair[1].map(readHit).filter((h): h is LyricsHit => h !== null);
    if (hits.length === 0) continue;
    // A key listed twice counts where it was stored last.
    out.delete(pair[0]);
    out.set(pair[0], hits);
  }
  while (out.size > LYRICS_CACHE_MAX) out.delete(out.keys().next().value!);
  return out;
}

/** Stores a song's hits as the newest entry and drops the oldest beyond the limit. */
export function storeLyrics(cache: Map<string, LyricsHit[]>, key: string, hits: readonly LyricsHit[]): void {
  cache.delete(key);
  cache.set(
    key,
    hits.map((h) => ({ site: h.site, plain: h.plain, synced: h.synced, url: h.url })),
  );
  while (cache.size > LYRICS_CACHE_MAX) cache.delete(cache.keys().next().value!);
}

export function writeLyricsCache(cache: Map<string, LyricsHit[]>): string {
  return JSON.stringify([...cache]);
}
