// A cache kept whole in one store file: an ordered map that drops the entry written longest ago
// (reading an entry does not refresh it). Nothing is written before the file has been read, or a
// first store would replace the file with the few entries known so far; pairs read late never
// replace entries stored meanwhile. Failures to read or write are silent: a cache can be lost.
import { commandApi } from './commandApi';

export interface CacheFile {
  read(): Promise<string | null>;
  write(text: string): Promise<unknown>;
}

export function storeFile(name: string): CacheFile {
  return {
    read: () => commandApi.storeRead(name),
    write: (text) => commandApi.storeWrite(name, text),
  };
}

/**
 * Writes a whole file one write at a time, so an older text never lands after a newer one: a
 * write asked for meanwhile runs once the current one ends, with the text of that moment.
 */
export class SerialWriter {
  private busy = false;
  private again = false;

  constructor(
    private readonly write: (text: string) => Promise<unknown>,
    private readonly text: () => string,
    private readonly failed: (error: unknown) => void = () => {},
  ) {}

  run(): void {
    if (this.busy) {
      this.again = true;
      return;
    }
    this.busy = true;
    this.write(this.text())
      .catch(this.failed)
      .finally(() => {
        this.busy = false;
        if (this.again) {
          this.again = false;
          this.run();
        }
      });
  }
}

/** The usable [key, value] pairs of a cache file, in file order; anything unreadable gives none. */
export function readCachePairs<V>(text: string | null, isValue: (v: unknown) => v is V): [string, V][] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: [string, V][] = [];
  for (const pair of value) {
    if (!Array.isArray(pair) || pair.length !== 2) continue;
    const [key, v] = pair as unknown[];
    if (typeof key === 'string' && isValue(v)) out.push([key, v]);
  }
  return out;
}

export interface CacheRules<V> {
  max: number;
  /** Delay after the last store; 0 writes at once. */
  writeMs: number;
  isValue: (v: unknown) => v is V;
}

export class OrderedFileCache<V> {
  private map = new Map<string, V>();
  private reading: Promise<void> | null = null;
  private read = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // A write came due before the file was read: it waits for the read.
  private writeWaits = false;
  private readonly writer: SerialWriter;

  constructor(
    private readonly file: CacheFile,
    private readonly rules: CacheRules<V>,
  ) {
    this.writer = new SerialWriter((text) => file.write(text), () => this.serialise());
  }

  /** Starts reading the file on the first call; never waits for it. */
  load(): Promise<void> {
    this.reading ??= this.file
      .read()
      .then(
        (text) => this.merge(readCachePairs(text, this.rules.isValue)),
        () => {},
      )
      .finally(() => {
        this.read = true;
        if (this.writeWaits) this.write();
      });
    return this.reading;
  }

  get(key: string): V | undefined {
    return this.map.get(key);
  }

  get size(): number {
    return this.map.size;
  }

  keys(): string[] {
    return [...this.map.keys()];
  }

  store(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    this.trim();
    if (this.rules.writeMs <= 0) {
      this.due();
      return;
    }
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.due();
    }, this.rules.writeMs);
  }

  serialise(): string {
    return JSON.stringify([...this.map]);
  }

  private due(): void {
    if (this.read) this.write();
    else this.writeWaits = true;
  }

  // File pairs are older than anything stored since the page started, so they go in front,
  // and a key stored meanwhile keeps its newer value.
  private merge(pairs: [string, V][]): void {
    const merged = new Map<string, V>();
    for (const [key, value] of pairs) {
      if (this.map.has(key)) continue;
      merged.delete(key);
      merged.set(key, value);
    }
    for (const [key, value] of this.map) merged.set(key, value);
    this.map = merged;
    this.trim();
  }

  private trim(): void {
    for (const key of this.map.keys()) {
      if (this.map.size <= this.rules.max) break;
      this.map.delete(key);
    }
  }

  private write(): void {
    this.writeWaits = false;
    this.writer.run();
  }
}
