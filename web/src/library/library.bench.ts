// Ranks for large sibling lists. Load, save and edit-then-save of whole libraries are measured
// by bench/library.sh, each case in a fresh worker and in JavaScriptCore as well.
import { bench, describe } from 'vitest';
import { keepRanks, rankBetween, type Ranks } from './format';

// Enough runs for a steady mean without minutes per case.
const RUNS = { time: 400, iterations: 8, warmupTime: 100, warmupIterations: 2 };

describe('ranks for many siblings under one parent', () => {
  for (const count of [10_000, 50_000]) {
    const ids = Array.from({ length: count }, (_, i) => `s${i}`);
    const ranked: Ranks = new Map();
    keepRanks(ids, ranked);
    const moved = [ids[count - 1], ...ids.slice(0, -1)];
    bench(`${count.toLocaleString('en')} unranked siblings`, () => {
      keepRanks(ids, new Map());
    }, RUNS);
    bench(`${count.toLocaleString('en')} ranked siblings, one moved to the front`, () => {
      keepRanks(moved, new Map(ranked));
    }, RUNS);
  }
  bench('1,000 inserts before the first sibling', () => {
    let first = 'V';
    for (let i = 0; i < 1000; i++) first = rankBetween('', first);
  }, RUNS);
});
