import { describe, expect, it } from 'vitest';
import { BUILT_IN_LISTS, LibraryStore, plantedBuiltIn } from '../library/libraryStore.svelte';
import { libraryText } from '../library/loadSaveBench';
import { runAtOnce, runInSlices } from '../shell/slices';
import { EDITED, heldByLog, joinOps, loadRecords, overlayEdits, sameRecords, sinceOpsInSlices } from './joinPlan';
import { extraPlantedCopies } from './plantedCopies';
import { diffRecords, libraryToRecords, recordsToLibrary, toRecordMap, type Fields, type RecordMap } from './records';
import { TextRecords, type RunWork } from './textRecords';

const ROCK = 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE';
const ALT = 'PLkpn4UHlnIHnfh9Ye0ysC__1f29F2Bnv1';
const planted = (list: string, name: string, addedAt: number, more: Fields = {}): Fields => ({
  kind: 'playlist',
  name,
  listId: list,
  url: `https://www.youtube.com/playlist?list=${list}`,
  count: list === ROCK ? 126 : 167,
  thumb: `https://i.ytimg.com/vi/${list === ROCK ? '8SbUC-UaAxE' : 'beINamVRGy4'}/hqdefault.jpg`,
  rank: 'V',
  addedAt,
  ...more,
});
const map = (o: Record<string, Fields>): RecordMap => new Map(Object.entries(o));

describe('a join', () => {
  it('never writes planted copies as planted into a store with other logs, and writes the rest', () => {
    const rock = planted(ROCK, 'Best of Classic Rock', 1);
    expect(plantedBuiltIn(rock)).toBe(ROCK);
    const local = map({ p1: rock, p2: planted(ALT, 'renamed by me', 1), f: { kind: 'folder', name: 'mine', rank: 'W' } });
    const ops = joinOps({ x: { kind: 'folder', name: 'theirs' } }, local, undefined, plantedBuiltIn);
    expect([...new Set(ops.map((op) => op.r))]).toEqual(['f', 'p2']);
  });

  it('an edit made meanwhile of a record the store lacks brings the whole record', () => {
    const start = map({ p1: planted(ROCK, 'Best of Classic Rock', 1) });
    const now = map({ p1: planted(ROCK, 'renamed during the join', 1) });
    const out = overlayEdits({ x: { kind: 'folder', name: 'theirs' } }, start, now);
    expect(out.get('p1')).toEqual(now.get('p1'));
    expect(out.get('x')?.name).toBe('theirs');
  });

  it.each<[string, Fields, Fields, string[]]>([
    ['a field the store already holds is not written again', { name: 'old' }, { name: 'new' }, []],
    ['a field the store holds otherwise is', { name: 'old' }, { name: 'theirs' }, ['name']],
    ['a top-level parent the store leaves out is held', { parent: 'g' }, {}, []],
  ])('what a start owes since its last base: %s', (_label, base, store, want) => {
    const folder = { kind: 'folder', name: 'new', rank: 'V', parent: null };
    const ops = runAtOnce(sinceOpsInSlices({ x: { ...folder, ...store } }, map({ x: { ...folder, ...base } }), map({ x: folder })));
    expect(ops.map((op) => op.f)).toEqual(want);
  });

  it('the log then holds the store view as the library writes it: only the edit is owed', () => {
    const store = { x: { kind: 'folder', name: 'old', rank: 'V' } };
    const library = map({ x: { kind: 'folder', name: 'edited', rank: 'V', parent: null, sort: null } });
    const edits = [{ r: 'x', f: 'name', v: 'edited' }];
    expect(diffRecords(heldByLog(library, store, edits), library)).toEqual(edits);
  });
});

describe('the planted copies left out', () => {
  it.each<[string, Record<string, Fields>, string[]]>([
    ['two untouched copies: the younger', { a: planted(ROCK, 'Best of Classic Rock', 1), b: planted(ROCK, 'Best of Classic Rock', 2) }, ['b']],
    ['an untouched copy younger than a renamed one', { a: planted(ROCK, 'mine', 1), b: planted(ROCK, 'Best of Classic Rock', 2) }, ['b']],
    ['an untouched copy older than a renamed one: none', { a: planted(ROCK, 'Best of Classic Rock', 1), b: planted(ROCK, 'mine', 2) }, []],
    // The other device deleted its copy of the list: its other built-in tells it planted first.
    ['a copy planted after another device renamed its other built-in', { a: planted(ROCK, 'mine', 1), b: planted(ALT, "Best '90s Alternative Playlist Ever", 2) }, ['b']],
    ['copies planted together: none', { a: planted(ROCK, 'mine', 1), b: planted(ALT, "Best '90s Alternative Playlist Ever", 1) }, []],
  ])('%s', (_label, records, extra) => {
    expect(extraPlantedCopies(records, plantedBuiltIn, [], BUILT_IN_LISTS)).toEqual(extra);
  });
});

describe("a load of the store's view", () => {
  const quietApi = { storeRead: async () => null, storeWrite: async () => null };
  const storeOf = (text: string): LibraryStore => {
    const store = new LibraryStore(quietApi as never);
    store.loadText(text, false);
    return store;
  };
  const mine = libraryText(3000);
  const mineRecords = libraryToRecords(mine);
  const renamedOne = new Map(mineRecords);
  const [someKey, someFields] = [...mineRecords].find(([, f]) => f.kind === 'clip')!;
  renamedOne.set(someKey, { ...someFields, name: 'renamed elsewhere' });
  const halfGone = new Map([...mineRecords].filter((_, i) => i % 2 === 0));

  // Each look at the clock moves it 1 ms: with the 8 ms budget, a pause every eighth slice.
  const sliced = () => {
    let clock = 0;
    const seen = { pauses: 0 };
    const run: RunWork = (work) =>
      runInSlices(work, () => clock++, () => {
        seen.pauses++;
        return new Promise((resolve) => setTimeout(resolve, 0));
      });
    return { run, seen };
  };

  it.each([
    ['another library of the same size', mine, libraryToRecords(libraryText(3000, 'm')), true],
    ['one record renamed elsewhere', mine, renamedOne, true],
    ['half the records removed elsewhere', mine, halfGone, true],
    ['what the library holds (nothing loaded)', mine, mineRecords, true],
    ['a small library', libraryText(10), libraryToRecords(libraryText(12, 'm')), false],
  ])('%s: the same library as loaded in one block, with the page let in between', async (_, start, records, long) => {
    const once = storeOf(start);
    const held = libraryToRecords(once.text());
    if (!sameRecords(held, toRecordMap(records))) expect(once.loadText(recordsToLibrary(records), false)).toBe(true);

    const library = storeOf(start);
    const { run, seen } = sliced();
    let timerRan = false;
    setTimeout(() => (timerRan = true), 0);
    const loading = loadRecords(library, new TextRecords(), records, run);
    expect(timerRan).toBe(false);
    const loaded = await loading;
    expect(library.text()).toBe(once.text());
    expect(loaded).toEqual(libraryToRecords(once.text()));
    expect([seen.pauses > 0, timerRan]).toEqual([long, long]);
  });

  it('the library reads a long text between slices and takes it in the last', () => {
    const library = storeOf(libraryText(10));
    const before = library.text();
    const work = library.loadTextInSlices(libraryText(3000, 'm'), false);
    let slices = 0;
    for (let step = work.next(); !step.done; step = work.next()) {
      slices++;
      expect(library.text()).toBe(before);
    }
    expect(slices).toBeGreaterThan(1);
    expect(library.text()).toBe(storeOf(libraryText(3000, 'm')).text());
  });

  it('an edit between slices loads nothing and keeps the edit', async () => {
    const library = storeOf(mine);
    const { run } = sliced();
    let edited = false;
    setTimeout(() => {
      library.rename(someKey, 'edited here');
      edited = true;
    }, 0);
    const loaded = await loadRecords(library, new TextRecords(), libraryToRecords(libraryText(3000, 'm')), run);
    expect([edited, loaded]).toEqual([true, EDITED]);
    expect(libraryToRecords(library.text()).get(someKey)?.name).toBe('edited here');
  });
});
