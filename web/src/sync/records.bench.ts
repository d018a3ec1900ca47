// The sync controller's work per flush (the library as records, differences to what was written,
// one field changed) and per pass (merged records to library text, loaded into the library; or
// one record renamed elsewhere, found against what was applied and taken node by node), at
// 10,000 and 50,000 nodes, beside JSON.parse and JSON.stringify of the same lines run alike.
import { bench, describe } from 'vitest';
import { LibraryStore } from '../library/libraryStore.svelte';
import { SIZES, libraryText } from '../library/loadSaveBench';
import { changedRecords, diffRecords, libraryToRecords, recordsToLibrary, type RecordsObject } from './records';

const RUNS = { time: 600, iterations: 10, warmupTime: 100, warmupIterations: 2 };
const quietApi = { storeRead: async () => null, storeWrite: async () => null };

for (const size of SIZES) {
  const text = libraryText(size);
  const lines = text.split('\n').filter((l) => l !== '');
  const parsed = lines.map((l) => JSON.parse(l) as unknown);
  const applied = libraryToRecords(text);
  // One item renamed: the line of the middle node gets another name.
  const middle = lines[lines.length >> 1];
  const edited = text.replace(middle, middle.replace(/"name":"[^"]*"/, '"name":"renamed"'));
  const current = libraryToRecords(edited);
  // The merged records as the store command answers them: a parsed JSON object.
  const records = JSON.parse(JSON.stringify(Object.fromEntries(applied))) as RecordsObject;
  const renamed = JSON.parse(JSON.stringify(Object.fromEntries(current))) as RecordsObject;
  const store = new LibraryStore(quietApi as never);
  store.loadText(text, false);
  // Renamed and back by turns, so every run takes one change.
  let renamedNow = false;

  describe(`${size.toLocaleString('en')} nodes`, () => {
    bench('floor: JSON.parse of every line', () => {
      for (const l of lines) JSON.parse(l);
    }, RUNS);
    bench('floor: JSON.stringify of every line', () => {
      let out = '';
      for (const r of parsed) out += JSON.stringify(r) + '\n';
      if (out.length === 0) throw new Error('nothing written');
    }, RUNS);
    bench('flush: library to records, differences (one field)', () => {
      const ops = diffRecords(applied, libraryToRecords(edited));
      if (ops.length !== 1) throw new Error(`expected one operation, got ${ops.length}`);
    }, RUNS);
    bench('flush: differences alone (one field)', () => {
      diffRecords(applied, current);
    }, RUNS);
    bench('pass: records to library text alone', () => {
      recordsToLibrary(records);
    }, RUNS);
    bench('pass: records to library text, loaded', () => {
      if (!store.loadText(recordsToLibrary(records), false)) throw new Error('not loaded');
      renamedNow = false;
    }, RUNS);
    bench('pass: one record renamed elsewhere, taken node by node', () => {
      const changes = renamedNow ? changedRecords(current, records) : changedRecords(applied, renamed);
      if (changes?.size !== 1 || !store.takeRecordChanges(changes)) throw new Error('not taken node by node');
      renamedNow = !renamedNow;
    }, RUNS);
  });
}
