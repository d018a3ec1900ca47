import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/commandApiFake';
import { CACHE_MAX, CACHE_WRITE_MS, TransCache, readPairs } from './transCache';

function memoryFile(text: string | null = null) {
  const read = deferred<string | null>();
  const file = {
    writes: [] as string[],
    read: vi.fn(() => read.promise),
    write: vi.fn(async (t: string) => {
      file.writes.push(t);
    }),
  };
  return { file, finishRead: (t: string | null = text) => read.resolve(t), failRead: () => read.reject('io') };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('readPairs', () => {
  it.each<[string, string | null, [string, string[]][]]>([
    ['a missing file', null, []],
    ['text that is not JSON', '{"torn', []],
    ['JSON that is not a list', '{"k":["a"]}', []],
    ['a list with broken pairs among good ones', '[["k",["a"]],["bad"],[1,["x"]],["k2",[2]],["k3",["b","c"]]]', [
      ['k', ['a']],
      ['k3', ['b', 'c']],
    ]],
  ])('%s', (_name, text, want) => {
    expect(readPairs(text)).toEqual(want);
  });
});

describe('TransCache', () => {
  it('evicts the entry written longest ago, even one read a moment before', async () => {
    const { file, finishRead } = memoryFile();
    const cache = new TransCache(file);
    const loaded = cache.load();
    finishRead(null);
    await loaded;
    for (let i = 0; i < CACHE_MAX; i++) cache.store(`k${i}`, [`${i}`]);
    expect(cache.get('k0')).toEqual(['0']);
    cache.store('k300', ['300']);
    expect(cache.size).toBe(CACHE_MAX);
    expect(cache.get('k0')).toBeUndefined();
    expect(cache.get('k1')).toEqual(['1']);
    // Storing a key again moves it to the newest end.
    cache.store('k1', ['again']);
    cache.store('k301', ['301']);
    expect(cache.get('k1')).toEqual(['again']);
    expect(cache.get('k2')).toBeUndefined();
  });

  it('writes once per burst, 1.5 s after the last store, as pairs oldest first', async () => {
    const { file, finishRead } = memoryFile();
    const cache = new TransCache(file);
    finishRead(null);
    await cache.load();
    cache.store('a', ['가']);
    await vi.advanceTimersByTimeAsync(1000);
    cache.store('b', ['나', '']);
    await vi.advanceTimersByTimeAsync(CACHE_WRITE_MS - 1);
    expect(file.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(file.writes).toEqual(['[["a",["가"]],["b",["나",""]]]']);
  });

  it('writes nothing before the file is read, and keeps keys stored meanwhile over the file', async () => {
    const { file, finishRead } = memoryFile();
    const cache = new TransCache(file);
    void cache.load();
    cache.store('x', ['new']);
    await vi.advanceTimersByTimeAsync(CACHE_WRITE_MS * 3);
    expect(file.writes).toEqual([]);
    finishRead(JSON.stringify([['x', ['old']], ['y', ['file']]]));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('x')).toEqual(['new']);
    expect(cache.keys()).toEqual(['y', 'x']);
    expect(file.writes).toEqual(['[["y",["file"]],["x",["new"]]]']);
    expect(file.read).toHaveBeenCalledTimes(1);
  });

  it('starts empty when the file cannot be read, and still writes later stores', async () => {
    const { file, failRead } = memoryFile();
    const cache = new TransCache(file);
    const loaded = cache.load();
    failRead();
    await loaded;
    expect(cache.size).toBe(0);
    cache.store('a', ['가']);
    await vi.advanceTimersByTimeAsync(CACHE_WRITE_MS);
    expect(file.writes).toEqual(['[["a",["가"]]]']);
  });

  it('keeps the newest pairs of a file holding more than the bound', async () => {
    const pairs = Array.from({ length: CACHE_MAX + 5 }, (_, i) => [`k${i}`, [`${i}`]]);
    const { file, finishRead } = memoryFile();
    const cache = new TransCache(file);
    finishRead(JSON.stringify(pairs));
    await cache.load();
    expect(cache.size).toBe(CACHE_MAX);
    expect(cache.keys()[0]).toBe('k5');
  });
});
