import { describe, expect, it, vi } from 'vitest';
import { chooseItem, groupItems, menuKeyAction, moveHighlight, placeMenu, toastTop, toastTopOffList, type Box, type MenuHost } from './menu';
import type { Menu, MenuItem } from './layout.svelte';

describe('placeMenu', () => {
  it.each([
    ['fits as it is', 100, 100, { left: 100, top: 100 }],
    ['at the right edge of an 800 px window', 790, 100, { left: 492, top: 100 }],
    ['20 px above the bottom edge opens upwards', 100, 580, { left: 100, top: 380 }],
    ['near the top left corner and too tall', 2, 100, { left: 8, top: 100 }],
  ])('a 300 × 200 menu %s', (_name, x, y, expected) => {
    expect(placeMenu(x, y, 300, 200, 800, 600)).toEqual(expected);
  });

  it('never goes above 8 px when opening upwards', () => {
    expect(placeMenu(10, 150, 200, 500, 800, 600)).toEqual({ left: 10, top: 8 });
  });
});

describe('groupItems', () => {
  it('splits at separators and headings, dropping empty groups', () => {
    const items: MenuItem[] = [
      { sep: true },
      { label: 'a' },
      { label: 'b' },
      { sep: true },
      { kind: 'head', label: 'H' },
      { label: 'c' },
      { sep: true },
      { sep: true },
      { label: 'd' },
    ];
    expect(groupItems(items).map((g) => [g.head?.label, g.rows.map((r) => r.label)])).toEqual([
      [undefined, ['a', 'b']],
      ['H', ['c']],
      [undefined, ['d']],
    ]);
  });
});

describe('keyboard', () => {
  const items: MenuItem[] = [
    { kind: 'head', label: 'H' },
    { label: 'a' },
    { sep: true },
    { label: 'x', disabled: true },
    { kind: 'seg', label: 's' },
    { kind: 'step', label: 't' },
    { label: 'b' },
  ];

  it.each([
    ['ArrowDown from none reaches the first choosable row past a heading', -1, 1, 1],
    ['ArrowDown skips separators, disabled, seg and step rows', 1, 1, 6],
    ['ArrowDown cycles to the top', 6, 1, 1],
    ['ArrowUp from none starts at the bottom', -1, -1, 6],
    ['ArrowUp cycles to the bottom', 1, -1, 6],
  ] as const)('%s', (_name, from, dir, to) => {
    expect(moveHighlight(items, from, dir)).toBe(to);
  });

  it('finds nothing in a menu without choosable rows', () => {
    expect(moveHighlight([{ kind: 'head', label: 'H' }], -1, 1)).toBe(-1);
  });

  it.each([
    ['Escape', false, false, 'close'],
    ['ArrowLeft', false, true, 'back'],
    ['Backspace', false, true, 'back'],
    ['Backspace', true, true, null],
    ['ArrowLeft', false, false, null],
    ['ArrowDown', false, false, 'down'],
    ['ArrowUp', true, false, 'up'],
    ['Enter', false, false, 'choose'],
    ['a', false, false, null],
  ] as const)('%s (in text field %s, with parent %s) is %s', (key, inField, hasBack, action) => {
    expect(menuKeyAction(key, inField, hasBack)).toBe(action);
  });
});

describe('chooseItem', () => {
  function host(): MenuHost & { closed: number } {
    const h = {
      menu: { items: [] } as Menu | null,
      closed: 0,
      closeMenu() {
        h.closed++;
        h.menu = null;
      },
    };
    return h;
  }

  it.each([
    ['a plain row closes the menu', {}, 1],
    ['a toggle stays open', { kind: 'toggle' }, 0],
    ['a step row stays open', { kind: 'step' }, 0],
  ] as const)('%s', (_name, extra, closed) => {
    const h = host();
    const run = vi.fn();
    chooseItem(h, { label: 'x', run, ...extra });
    expect(run).toHaveBeenCalledOnce();
    expect(h.closed).toBe(closed);
  });

  it('a row whose action opens a sub-menu leaves the sub-menu open', () => {
    const h = host();
    const sub: Menu = { items: [] };
    chooseItem(h, { label: 'more', run: () => (h.menu = sub) });
    expect(h.closed).toBe(0);
    expect(h.menu).toBe(sub);
  });

  it.each([
    ['disabled', { disabled: true }],
    ['a separator', { sep: true }],
    ['a heading', { kind: 'head' }],
  ] as const)('choosing a %s row does nothing', (_name, extra) => {
    const h = host();
    const run = vi.fn();
    chooseItem(h, { label: 'x', run, ...extra });
    expect(run).not.toHaveBeenCalled();
    expect(h.closed).toBe(0);
  });
});

describe('toastTop in a 360 x 640 window, the toast usually at 110..450 x 450..490', () => {
  const usual: Box = { left: 110, top: 450, right: 250, bottom: 490 };
  const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
  it.each([
    ['nothing open keeps the usual spot', null, null],
    ['a pop-up menu clear of it keeps the usual spot', box(200, 20, 350, 300), null],
    ['a pop-up menu beside it keeps the usual spot', box(260, 300, 350, 600), null],
    ['a bottom sheet puts it just above the sheet', box(0, 220, 360, 640), 172],
    ['a sheet touching its top edge still moves it', box(0, 489, 360, 640), 441],
    ['a menu reaching the top puts it just below the menu', box(100, 0, 300, 500), 508],
    ['a panel filling the window leaves the top', box(0, 30, 360, 620), 8],
  ])('%s', (_what, panel, top) => {
    expect(toastTop(usual, panel, 640)).toBe(top);
  });
});

describe('toastTopOffList in a 360 x 640 window, the toast usually at 110..450 x 450..490', () => {
  const usual: Box = { left: 110, top: 450, right: 250, bottom: 490 };
  const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
  const row = box(8, 430, 352, 530);
  it.each([
    ['a list below the tools puts it above the list', box(0, 180, 360, 560), row, 132],
    ['a list clear of the usual spot keeps it', box(0, 180, 360, 440), box(8, 300, 352, 400), null],
    ['a list ending above the bar with room under it puts it below', box(0, 0, 360, 500), row, 508],
    ['a list filling the window moves it off the pressed row only', box(0, 30, 360, 620), row, 382],
    ['no list known moves it off the row', null, row, 382],
  ])('%s', (_what, list, pressed, top) => {
    expect(toastTopOffList(usual, list, pressed, 640)).toBe(top);
  });
});
