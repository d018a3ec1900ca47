import { describe, expect, it } from 'vitest';
import { columnFigures, npGripWidth, rebasedWidths, sideGripWidth } from './columns';

describe('columnFigures', () => {
  const base = { sideWidth: 280, npWidth: 440, noMid: false, npCol: true };

  it('scales stored widths to a wider window without changing them', () => {
    expect(columnFigures({ ...base, winW: 1950, colsW: 1300 })).toMatchObject({ side: 420, np: 660, factor: 1.5 });
    expect(columnFigures({ ...base, winW: 1300, colsW: 1300 })).toMatchObject({ side: 280, np: 440 });
  });

  it.each([
    ['a reference smaller than the now-playing width', 400],
    ['no reference', undefined],
  ])('shows the stored widths unscaled with %s', (_name, colsW) => {
    expect(columnFigures({ ...base, winW: 1950, colsW })).toMatchObject({ side: 280, np: 440, factor: 1, reference: null });
  });

  it.each([
    ['leaves the middle and now-playing columns their room', { winW: 900, sideWidth: 500 }, 200],
    ['never below 200', { winW: 700, sideWidth: 260 }, 200],
    ['gives the middle room back when it is hidden', { winW: 900, sideWidth: 500, noMid: true }, 500],
    ['without a now-playing column', { winW: 1000, sideWidth: 500, npCol: false }, 500],
  ])('the side width %s', (_name, input, side) => {
    expect(columnFigures({ ...base, ...input }).side).toBe(side);
  });
});

describe('grips', () => {
  it.each([
    [150, 200],
    [333.4, 333],
    [900, 560],
  ])('the side grip at x %f gives %i', (x, width) => {
    expect(sideGripWidth(x)).toBe(width);
  });

  it.each([
    ['in the middle', 1000, 1600, 280, 600],
    ['far right', 1500, 1600, 280, 360],
    ['far left, limited by the middle minimum', 100, 1600, 280, 940],
    ['far left in a narrow window', 0, 900, 280, 360],
    ['with the side column hidden', 100, 1600, 0, 1220],
  ])('the now-playing grip %s', (_name, x, winW, side, width) => {
    expect(npGripWidth(x, winW, side)).toBe(width);
  });
});

describe('rebasedWidths', () => {
  const base = { sideWidth: 280, npWidth: 440, noMid: false, npCol: true };

  it('stores the widths shown and the window width before the first grip drag', () => {
    expect(rebasedWidths({ ...base, winW: 1950, colsW: 1300 })).toEqual({ sideWidth: 420, npWidth: 660, colsW: 1950 });
    expect(rebasedWidths({ ...base, winW: 1950, colsW: undefined })).toEqual({ sideWidth: 280, npWidth: 440, colsW: 1950 });
  });

  it('changes nothing when the widths were measured at this width', () => {
    expect(rebasedWidths({ ...base, winW: 1950, colsW: 1950 })).toBeNull();
  });
});
