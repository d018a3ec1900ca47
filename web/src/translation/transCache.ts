// The translation cache: service answers by content, kept in "trans-cache.json", written 1.5 s
// after the last store.
import { OrderedFileCache, readCachePairs, storeFile, type CacheFile } from '../shell/orderedCache';

export type { CacheFile } from '../shell/orderedCache';

export const CACHE_FILE = 'trans-cache.json';
export const CACHE_MAX = 300;
export const CACHE_WRITE_MS = 1500;

const isLineList = (v: unknown): v is string[] => Array.isArray(v) && v.every((l) => typeof l === 'string');

/** The usable pairs of a cache file, in file order; anything unreadable gives none. */
export function readPairs(text: string | null): [string, string[]][] {
  return readCachePairs(text, isLineList);
}

export class TransCache extends OrderedFileCache<string[]> {
  constructor(file: CacheFile = storeFile(CACHE_FILE)) {
    super(file, { max: CACHE_MAX, writeMs: CACHE_WRITE_MS, isValue: isLineList });
  }
}
