// The translation cache: service answers by content, kept in "trans-cache.json". An ordered map
// that drops the entry written longest ago; reading an entry does not refresh it.
import { commandApi } from '../shell/commandApi';

export const CACHE_FILE = 'trans-cache.json';
export const CACHE_MAX = 300;
export const CACHE_WRITE_MS = 1500;

export interface CacheFile {
  read(): Promise<string | null>;
  write(text: string): Promise<unknown>;
}

const storeFile: CacheFile = {
  read: () => commandApi.storeRead(CACHE_FILE),
  write: (text) => commandApi.storeWrite(CACHE_FILE, text),
};

/** The usable pairs of a cache file, in file order; anything unreadable gives none. */
export function readPairs(text: string | null): [string, string[]][] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: [string, string[]][] = [];
  for (const pair of value) {
    if (!Array.isArray(pair) || pair.length !== 2) continue;
    const [key, list] = pair as unknown[];
    if (typeof key !== 'string' || !Array.isArray(list) || !list.every((l) => typeof l === 'string')) continue;
    out.push([key, list as string[]]);
  }
  return out;
}

export class TransCache {
  private map = new Map<string, string[]>();
  private reading: Promise<void> | null = null;
  private read = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // A write came due before the file was read: it waits, or it would replace the file with
  // the few entries stored so far.
  private writeWaits = false;

  constructor(private readonly file: CacheFile = storeFile) {}

  /** Starts reading the file on the first call; never waits for it. */
  load(): Promise<void> {
    this.reading ??= this.file
      .read()
      .then(
        (text) => this.merge(readPairs(text)),
        () => {},
      )
      .finally(() => {
        this.read = true;
        if (this.writeWaits) this.write();
      });
    return this.reading;
  }

  get(key: string): string[] | undefined {
    return this.map.get(key);
  }

  get size(): number {
    return this.map.size;
  }

  keys(): string[] {
    return [...this.map.keys()];
  }

  store(key: string, list: string[]): void {
    this.map.delete(key);
    this.map.set(key, list);
    this.trim();
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.read) this.write();
      else this.writeWaits = true;
    }, CACHE_WRITE_MS);
  }

  serialise(): string {
    return JSON.stringify([...this.map]);
  }

  // File pairs are older than anything stored since the page started, so they go in front,
  // and a key stored meanwhile keeps its newer list.
  private merge(pairs: [string, string[]][]): void {
    const merged = new Map<string, string[]>();
    for (const [key, list] of pairs) {
      if (this.map.has(key)) continue;
      merged.delete(key);
      merged.set(key, list);
    }
    for (const [key, list] of this.map) merged.set(key, list);
    this.map = merged;
    this.trim();
  }

  private trim(): void {
    for (const key of this.map.keys()) {
      if (this.map.size <= CACHE_MAX) break;
      this.map.delete(key);
    }
  }

  private write(): void {
    this.writeWaits = false;
    this.file.write(this.serialise()).catch(() => {});
  }
}
