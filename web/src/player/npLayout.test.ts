import { describe, expect, it } from 'vitest';
import {
  chooseTab,
  paneCount,
  placeTab,
  publishedText,
  queueBadge,
  resolveSlots,
  snapFraction,
  splitTooNarrow,
  statsLine,
  statsParts,
  swipeTab,
  toggleFraction,
  viewModeTitle,
  visibleSlots,
  type SlotFrame,
  type SlotNo,
  type SlotValues,
  type TabId,
} from './npLayout';

const DEFAULTS: SlotValues = {
  npTab: 'lyrics',
  npTab2: 'ai',
  npTab3: 'comments',
  midTab: '',
  npTabLow: 'ai',
  midTabLow: 'comments',
  sideTab: '',
};

const frame = (over: Partial<SlotFrame> = {}, values: Partial<SlotValues> = {}): SlotFrame => ({
  expanded: true,
  npCol: true,
  hideMid: false,
  hideSide: false,
  vidCol: 'np',
  vidPos: 'top',
  npPanes: 1,
  ...over,
  values: { ...DEFAULTS, ...values },
});

describe('slot resolution', () => {
  it('gives every visible slot its own tab', () => {
    // [values, visible slots, expected tabs of those slots]
    const cases: [Partial<SlotValues>, SlotNo[], TabId[]][] = [
      [{ npTab: 'lyrics', npTab2: 'lyrics' }, [1, 2], ['lyrics', 'ai']],
      [{ npTab: 'ai', npTab2: 'ai', npTab3: 'ai' }, [1, 2, 3], ['ai', 'lyrics', 'comments']],
      [{ npTab: 'bogus', npTab2: '' }, [1, 2], ['ai', 'lyrics']],
      // Hidden slots take nothing: slot 1 also says "ai" but is not shown.
      [{ npTab: 'ai', npTab2: 'ai' }, [2], ['ai']],
      [{ npTab: 'queue', midTab: 'queue' }, [1, 4], ['queue', 'ai']],
      [{ npTab: 'info', npTab2: 'info', npTab3: 'info', midTab: 'info', sideTab: 'info', npTabLow: 'info', midTabLow: 'info' }, [1, 2, 3, 4, 5, 6, 7], ['info', 'ai', 'lyrics', 'comments', 'facts', 'queue', 'lyrics']],
    ];
    for (const [values, visible, want] of cases) {
      const got = resolveSlots({ ...DEFAULTS, ...values }, visible);
      expect(visible.map((n) => got[n]), JSON.stringify(values)).toEqual(want);
    }
  });

  it('swaps when a pane picks the tab another pane shows', () => {
    const values = { ...DEFAULTS };
    const visible: SlotNo[] = [1, 2];
    const resolved = resolveSlots(values, visible);
    expect(chooseTab(2, 'lyrics', resolved, visible)).toEqual({ npTab: 'ai', npTab2: 'lyrics' });
    // A tab nobody shows is simply taken.
    expect(chooseTab(2, 'queue', resolved, visible)).toEqual({ npTab2: 'queue' });
  });

  it('placing a tab in the middle column hands the old tab, else a free one, to the pane that had it', () => {
    const visible: SlotNo[] = [1, 2, 4];
    const withMid = { ...DEFAULTS, midTab: 'queue' };
    expect(placeTab(4, 'lyrics', withMid, resolveSlots(withMid, visible), visible)).toEqual({ midTab: 'lyrics', npTab: 'queue' });
    const noMid: SlotValues = { ...DEFAULTS };
    const vis: SlotNo[] = [1, 2];
    expect(placeTab(4, 'lyrics', noMid, resolveSlots(noMid, vis), vis)).toEqual({ midTab: 'lyrics', npTab: 'comments' });
  });

  it('counts the slots of every column, but only its own in the sheet', () => {
    const cases: [string, Parameters<typeof visibleSlots>, SlotNo[]][] = [
      ['column, two panes', ['col', 2, frame({ npPanes: 2 })], [1, 2]],
      ['column, video in the middle', ['col', 1, frame({ vidPos: 'mid' })], [1, 5]],
      ['column with the middle hidden keeps its lower deck', ['col', 2, frame({ vidPos: 'mid', hideMid: true, npPanes: 2 })], [1, 2, 5]],
      ['medium layout: the column is not shown', ['col', 1, frame({ expanded: false, npCol: false, vidPos: 'mid' })], []],
      ['middle tab and side tab', ['mid', 0, frame({}, { midTab: 'queue', sideTab: 'info' })], [1, 4, 7]],
      ['video in the middle of the middle column', ['mid', 0, frame({ vidCol: 'mid', vidPos: 'mid' })], [1, 6]],
      ['side tab while the side is hidden', ['side', 0, frame({ hideSide: true }, { sideTab: 'info' })], [1]],
      ['sheet ignores the columns', ['sheet', 2, frame({ npPanes: 3 }, { midTab: 'queue' })], [1, 2]],
      ['medium layout: middle tab not shown', ['mid', 0, frame({ expanded: false, npCol: false }, { midTab: 'queue' })], []],
    ];
    for (const [name, args, want] of cases) expect(visibleSlots(...args), name).toEqual(want);
  });
});

describe('panes and split', () => {
  it('counts panes from the deck width', () => {
    // [deck width, npSplit, middle hidden, panes]
    const cases: [number, boolean, boolean, number][] = [
      [600, true, false, 1],
      [640, true, false, 2],
      [640, false, false, 1],
      [959, true, true, 2],
      [960, true, true, 3],
      [100, false, false, 1],
      [0, true, true, 1],
    ];
    for (const [w, split, hidden, want] of cases) expect(paneCount(w, split, hidden), `${w} ${split} ${hidden}`).toBe(want);
  });

  it('drops a split the measured deck cannot hold', () => {
    const cases: [number, boolean, boolean, boolean][] = [
      [600, true, false, true],
      [640, true, false, false],
      [900, true, true, true],
      [960, true, true, false],
      [0, true, false, false],
      [600, false, false, false],
    ];
    for (const [w, split, hidden, want] of cases) expect(splitTooNarrow(w, split, hidden), `${w} ${split} ${hidden}`).toBe(want);
  });
});

describe('video height grip', () => {
  it('snaps a dragged fraction', () => {
    const cases: [number, number][] = [
      [0.53, 0.5],
      [0.44, 0.5],
      [0.43, 0.43],
      [0.15, 0],
      [0.18, 0.18],
      [0.95, 1],
      [0.94, 0.94],
      [0.7777, 0.778],
      [-2, 0],
      [3, 1],
    ];
    for (const [f, want] of cases) expect(snapFraction(f), String(f)).toBe(want);
  });

  it('toggles on a double tap and restores what it remembered', () => {
    expect(toggleFraction(0.4, null)).toEqual({ frac: 1, remembered: 0.4 });
    expect(toggleFraction(1, 0.4)).toEqual({ frac: 0.4, remembered: 0.4 });
    expect(toggleFraction(1, null).frac).toBe(0.5);
    // A collapsed video remembered as 0 comes back at half height.
    const once = toggleFraction(0, null);
    expect(once.frac).toBe(1);
    expect(toggleFraction(1, once.remembered).frac).toBe(0.5);
  });
});

describe('swipes', () => {
  it('moves to the neighbouring tab, without wrapping', () => {
    // [current, dx, dy, blocked, result]
    const cases: [TabId, number, number, boolean, TabId | null][] = [
      ['ai', -60, 0, false, null],
      ['ai', -90, 30, false, 'comments'],
      ['ai', 90, 30, false, 'lyrics'],
      ['ai', -90, 60, false, null],
      ['ai', -90, 0, true, null],
      ['info', -90, 0, false, null],
      ['lyrics', 90, 0, false, null],
      ['queue', -70, 0, false, 'info'],
    ];
    for (const [tab, dx, dy, blocked, want] of cases) expect(swipeTab(tab, dx, dy, blocked), `${tab} ${dx},${dy} ${blocked}`).toBe(want);
  });
});

describe('stage texts', () => {
  it('writes the statistics line', () => {
    const cases: [Parameters<typeof statsLine>[0], string][] = [
      [{ views: '1234567 views', likes: '42000', published: '2019-04-01' }, '· 조회 123만 · 👍 4만 · 2019년'],
      [{ views: '', likes: '', published: '2019-04-01' }, ''],
      [{ views: '500', likes: '', published: '3년 전' }, '· 조회 500 · 3년 전'],
      [null, ''],
    ];
    for (const [meta, want] of cases) expect(statsLine(meta)).toBe(want);
    // Each statistic whole, so the stage can keep "👍" with its count.
    expect(statsParts(cases[0][0])).toEqual(['조회 123만', '👍 4만', '2019년']);
    expect(publishedText('20190401')).toBe('20190401');
  });

  it('counts the entries after the current one for the queue badge', () => {
    expect(queueBadge(10, 5)).toBe('4');
    expect(queueBadge(10, 9)).toBe('');
    expect(queueBadge(0, -1)).toBe('');
  });

  it('titles the view-mode button with the mode and the next one', () => {
    expect(viewModeTitle('lyrics', 'both')).toBe('가사 보기: 원문과 번역 함께 (누르면 번역)');
    expect(viewModeTitle('other', 'orig')).toBe('AI·댓글·팩트 보기: 원문만 (누르면 병기)');
  });
});
