import { describe, expect, it } from 'vitest';
import { anchorLine, followDelta } from './lyricsFollow';

const lines = ['a', '', 'b', ' ', '', 'c', 'd'];

describe('anchorLine', () => {
  it.each<[number, number, number]>([
    [6, 0, 6],
    [6, 1, 5],
    // Blank lines are passed over without counting.
    [5, 1, 2],
    [6, 2, 2],
    [6, 3, 0],
    // Never before the first line.
    [6, 9, 0],
    [0, 2, 0],
  ])('current %s, %s kept above: line %s', (cur, n, expected) => {
    expect(anchorLine(lines, cur, n)).toBe(expected);
  });
});

describe('followDelta', () => {
  // Rows 40 px high; the list scrolled so that row 0 sits 100 px above its top.
  const pos = (i: number) => i * 40 - 100;
  const base = { lines, cur: 5, pos, end: (i: number) => pos(i) + 40, height: 500 };
  it.each<[string, number | null, number | null, number]>([
    ['40 % of the height without a remembered reading height', null, null, 100 - 200],
    ['the remembered reading height', null, 60, 100 - 60],
    ['treadmill with the current line at 40 %', -1, 60, 100 - 200],
    ['treadmill with the current line at the top', 0, 60, 100 - 6],
    ['treadmill with one line above, blanks passed over', 1, 60, -20 - 6],
  ])('%s', (_name, treadmillAt, reading, expected) => {
    expect(followDelta({ ...base, treadmillAt, reading })).toBe(expected);
  });
});

describe('followDelta in treadmill mode with big letters', () => {
  // Rows 240 px high (a line wrapped over four), row 0 at the list's top, a list 375 px high:
  // the current row 5 spans 1200..1440.
  const pos = (i: number) => i * 240;
  const base = { lines, cur: 5, pos, end: (i: number) => pos(i) + 240, height: 375, reading: null };
  it.each<[string, number, number]>([
    // One line kept above would put the current one at 240..480 of a 375 px list: it rises until
    // its bottom is 6 px inside.
    ['one line kept above', 1, 1440 - 375 + 6],
    ['at 40 % of the height', -1, 1440 - 375 + 6],
    ['at the top', 0, 1200 - 6],
  ])('keeps the current line whole in view: %s', (_name, treadmillAt, expected) => {
    expect(followDelta({ ...base, treadmillAt })).toBe(expected);
  });

  it('shows the start of a line taller than the list', () => {
    const end = (i: number) => pos(i) + 600;
    expect(followDelta({ ...base, end, treadmillAt: 1 })).toBe(1200 - 6);
  });
});
