import { describe, expect, it } from 'vitest';
import { changedRecords, changedRecordsInSlices, libraryToRecords, libraryToRecordsInSlices } from './records';
import { runInSlices } from '../shell/slices';

const line = (i: number, name = `n${i}`): string => JSON.stringify({ id: `id${String(i).padStart(5, '0')}`, kind: 'clip', name, parent: null, rank: `a${i}` });
const library = (n: number, rename = -1): string =>
  ['{"t":"lib","v":1,"kind":"kinvale"}', ...Array.from({ length: n }, (_, i) => line(i, i === rename ? 'renamed' : undefined))].join('\n') + '\n';

describe('work over a whole library in slices', () => {
  // Each look at the clock moves it 1 ms: a budget of 4 ms gives a pause every fourth slice.
  const run = async <T>(work: Generator<void, T>): Promise<{ value: T; pauses: number }> => {
    let clock = 0;
    let pauses = 0;
    const value = await runInSlices(work, () => clock++, async () => void pauses++, 4);
    return { value, pauses };
  };

  const applied = libraryToRecords(library(3000));
  // As the store command answers: a parsed object, no record shared with the library's.
  const asRead = (t: string) => JSON.parse(JSON.stringify(Object.fromEntries(libraryToRecords(t))));
  it.each([
    ['library to records', libraryToRecordsInSlices, libraryToRecords],
    ['a read compared with what was applied', (t: string) => changedRecordsInSlices(applied, asRead(t)), (t: string) => changedRecords(applied, asRead(t))],
  ])('%s: the same answer as at once, with the page let in between', async (_, sliced, once) => {
    const text = library(3000, 1500);
    const { value, pauses } = await run<unknown>(sliced(text));
    expect(value).toEqual(once(text));
    expect(pauses).toBeGreaterThan(0);
  });

  it('a small library is done without a pause', async () => {
    const { value, pauses } = await run(changedRecordsInSlices(libraryToRecords(library(10)), Object.fromEntries(libraryToRecords(library(10, 3)))));
    expect([...(value ?? new Map()).keys()]).toEqual(['id00003']);
    expect(pauses).toBe(0);
  });
});
