import { describe, expect, it, vi } from 'vitest';
import { chooseItem, groupItems, menuKeyAction, moveHighlight, placeMenu, toastTop, toastTopAfterPress, type Box, type MenuHost } from './menu';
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

describe('toastTopAfterPress in a 360 x 640 window, the toast usually at 110..250 x 450..490', () => {
  const usual: Box = { left: 110, top: 450, right: 250, bottom: 490 };
  const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
  const row = box(8, 430, 352, 530);
  const saveButton = box(260, 500, 350, 524);
  // A result row at 140 %: taller than a third of the window, its buttons at its foot.
  const tallRow = box(8, 180, 352, 600);
  const tallButtons = [box(20, 560, 120, 590), box(130, 560, 240, 590), box(250, 560, 350, 590)];
  // The search page's kind and sort buttons over the list.
  const tools = [box(8, 100, 110, 130), box(120, 100, 240, 130), box(250, 100, 350, 130)];
  it.each([
    ['clear of the press and of every control: it stays', [box(8, 300, 352, 400)], [box(8, 360, 100, 390)], null],
    ['over the pressed row: just above it', [row, saveButton], [saveButton], 382],
    ['over the pressed row with a button above: below the row, a gap from both', [row, saveButton], [saveButton, box(110, 370, 250, 420)], 538],
    ['a row taller than a third of the window: off the row where the window has room', [tallRow, tallButtons[0]], [...tallButtons, ...tools], 52],
    ['a row filling the window: it stays where it covers none of the row’s buttons', [box(8, 20, 352, 630), tallButtons[0]], [...tallButtons, ...tools], null],
    ['a row filling the window over its buttons: off them', [box(8, 20, 352, 630), box(130, 440, 240, 470)], [box(130, 440, 240, 470), ...tools], 478],
    ['a slot narrower than the toast and two gaps: closer to the controls, over none', [box(8, 510, 352, 620), box(260, 580, 350, 610)], [box(110, 440, 250, 500), box(110, 8, 250, 300), box(110, 300, 250, 320), box(110, 372, 250, 380), box(110, 380, 250, 440)], 332],
    ['the tools above the list are kept clear too', [box(8, 150, 352, 600)], [...tools, box(20, 560, 120, 590)], 52],
  ] as const)('%s', (_what, pressed, controls, top) => {
    expect(toastTopAfterPress(usual, [...pressed], [...controls], 640)).toBe(top);
  });

  // The back arrow and the title's words; the page's tools, a button every 40 px from 70 to 298;
  // a tall row pressed under them.
  const navigation = [box(12, 12, 48, 48), box(100, 8, 160, 53)];
  const stacked = [70, 110, 150, 190, 230, 270].map((t) => box(160, t, 240, t + 28));
  const tallPressed = (top: number) => [box(8, top, 352, 630), box(260, 560, 350, 590)];
  // A row over the pressed one: its thumbnail (128 x 72) and under it three buttons, all in the
  // toast's column.
  const thumb = box(116, 80, 244, 152);
  const rowButtons = [box(130, 180, 190, 208), box(130, 216, 240, 244), box(130, 252, 240, 280)];
  it.each([
    ['the only spot clear of controls lies on the title: it covers one button instead', tallPressed(300), stacked, 62],
    ['every spot holds a control: it covers the thumbnail, leaving it a part to press, not a button', tallPressed(300), [thumb, ...rowButtons], 132],
    ['a spot clear of every control wins over the thumbnail', tallPressed(300), [thumb, ...rowButtons.slice(0, 2)], 252],
  ] as const)('%s', (_what, pressed, controls, top) => {
    expect(toastTopAfterPress(usual, pressed, [...controls], 640, navigation)).toBe(top);
  });
});
