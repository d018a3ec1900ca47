import { describe, expect, it } from 'vitest';
import { clip, libText } from '../test/syncDevices';
import { KeptBase, SYNC_BASE_FILE } from './keptBase';
import { diffRecords, libraryToRecords, type RecordMap } from './records';

const clipFields = { kind: 'clip', videoId: 'vk0xxxxxxxx', name: 'c', url: '', rank: 'V', parent: null };
const recs = (...names: string[]): RecordMap => libraryToRecords(libText(...names.map((n, i) => clip(`k${i}`, n))));

/** A kept base over files in memory, and what its next join would write. */
function kept(opts: { files?: Record<string, string>; fresh?: boolean; off?: boolean } = {}) {
  const files = new Map(Object.entries(opts.files ?? {}));
  const calls: string[] = [];
  const io = {
    storeRead: async (name: string) => files.get(name) ?? null,
    storeWrite: async (name: string, text: string) => void (calls.push(`write ${name}`), files.set(name, text)),
    storeDelete: async (name: string) => void (calls.push(`delete ${name}`), files.delete(name)),
  };
  const base = new KeptBase(io, () => opts.off ?? false, () => opts.fresh ?? false);
  /** The names a start with `file` as its library would write over the base left. */
  const owed = (file: RecordMap) => {
    const text = files.get(SYNC_BASE_FILE);
    return text === undefined ? [] : diffRecords(libraryToRecords(text), file).map((op) => op.v);
  };
  return { base, files, calls, owed };
}

describe('the kept base', () => {
  it('is on disk before a library file with unwritten edits, and goes once the file holds none', async () => {
    const k = kept();
    k.base.loaded(recs('a0', 'b0'));
    await k.base.beforeSave(recs('a1', 'b0'), recs('a0', 'b0'));
    expect(k.calls).toEqual([`write ${SYNC_BASE_FILE}`]);
    await k.base.saved(recs('a1', 'b0'), recs('a0', 'b0'));
    expect(k.owed(recs('a1', 'b0'))).toEqual(['a1']);

    await k.base.wrote([{ r: 'k0', f: 'name', v: 'a1' }]);
    expect(k.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it('a write that lands for an earlier edit keeps the base for the later one the file holds', async () => {
    const k = kept();
    k.base.loaded(recs('x0', 'y0'));
    // E1 (x1) waits to be written; E2 (y1) follows; the file is saved with both.
    await k.base.beforeSave(recs('x1', 'y1'), recs('x0', 'y0'));
    await k.base.saved(recs('x1', 'y1'), recs('x0', 'y0'));
    await k.base.wrote([{ r: 'k0', f: 'name', v: 'x1' }]);
    // Killed here: the next start still writes E2, and only E2.
    expect(k.owed(recs('x1', 'y1'))).toEqual(['y1']);
  });

  it('an edit undone while its write waits keeps the base once that write lands', async () => {
    const k = kept();
    k.base.loaded(recs('x0'));
    await k.base.caughtUp(recs('x0'));
    // E1 (x1) is being written; E2 puts x0 back and the file is saved before the write lands.
    const w1 = k.base.flushing();
    await k.base.beforeSave(recs('x0'), recs('x0'));
    await k.base.saved(recs('x0'), recs('x0'));
    await k.base.wrote([{ r: 'k0', f: 'name', v: 'x1' }], w1);
    // Killed here: the log holds x1, the file x0; the next start writes x0 back.
    expect(k.owed(recs('x0'))).toEqual(['x0']);
  });

  it('what the last run left stays the base of the file before the first join, and goes after it', async () => {
    const k = kept({ files: { [SYNC_BASE_FILE]: libText(clip('k0', 'logged')) } });
    k.base.loaded(recs('edited offline'));
    expect((await k.base.lastRun())?.get('k0')?.name).toBe('logged');
    await k.base.beforeSave(recs('edited again'), undefined);
    await k.base.saved(recs('edited again'), undefined);
    expect(k.owed(recs('edited again'))).toEqual(['edited again']);
    await k.base.wrote([{ r: 'k0', f: 'name', v: 'edited again' }]);
    await k.base.caughtUp(recs('edited again'));
    expect(k.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it.each([
    ['beside no library file (a fresh start)', { fresh: true }, false],
    ['while the library file is unreadable', { off: true }, true],
  ])('one left %s is not used', async (_label, opts, stays) => {
    const k = kept({ ...opts, files: { [SYNC_BASE_FILE]: libText(clip('k0', 'old')) } });
    k.base.loaded(recs('planted'));
    expect(await k.base.lastRun()).toBeUndefined();
    await k.base.beforeSave(recs('planted'), recs('planted'));
    await k.base.saved(recs('planted'), recs('planted'));
    expect(k.files.has(SYNC_BASE_FILE)).toBe(stays);
  });

  const folderAt = (parent: string | null) => ({ kind: 'folder', name: 'F', rank: 'V', parent });
  const one = (fields: object): RecordMap => new Map([['k0', fields as Record<string, unknown>]]);
  it.each<[string, RecordMap, RecordMap]>([
    ['a top-level folder made', new Map(), one(folderAt(null))],
    ['a folder moved to the top level', one(folderAt('g')), one(folderAt(null))],
  ])('%s, the file saved before its write lands: no base is left once it has', async (_label, log, file) => {
    const k = kept();
    k.base.loaded(log);
    await k.base.caughtUp(log);
    await k.base.beforeSave(file, log);
    await k.base.saved(file, log);
    expect(k.files.has(SYNC_BASE_FILE)).toBe(true);
    await k.base.wrote(diffRecords(log, file), k.base.flushing());
    expect(k.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it('a top-level folder whose write lands before any save of it leaves no base that drops it', async () => {
    // Killed before the save: the next start must not take the folder in the log for one deleted here.
    const k = kept();
    const log = one({ ...clipFields, name: 'c' });
    k.base.loaded(log);
    await k.base.caughtUp(log);
    const made = diffRecords(new Map(), new Map([['k1', folderAt(null)]]));
    await k.base.wrote(made, k.base.flushing());
    expect(k.files.has(SYNC_BASE_FILE)).toBe(false);
  });

  it('a log view that holds a cleared field as null needs no base beside a file without it', async () => {
    const k = kept();
    const file = one(clipFields);
    k.base.loaded(file);
    await k.base.caughtUp(one({ ...clipFields, fav: null, author: null, parent: null }));
    await k.base.beforeSave(file, one({ ...clipFields, fav: null }));
    await k.base.saved(file, one({ ...clipFields, fav: null }));
    expect(k.calls).toEqual([]);
  });
});
