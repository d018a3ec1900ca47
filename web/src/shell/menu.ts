// Menu logic shared by MenuView: grouping rows, placing a pop-up inside the window, moving
// the keyboard highlight and what a chosen row does.
import type { Menu, MenuItem, MenuItems } from './layout.svelte';
import { modalOwnsKey, type KeyPress } from './focusKeys';

export interface MenuGroup {
  head?: MenuItem;
  rows: MenuItem[];
}

export function resolveItems(items: MenuItems): MenuItem[] {
  return typeof items === 'function' ? items() : items;
}

/** A separator or a heading ends the current group; a heading titles the next one. */
export function groupItems(items: MenuItem[]): MenuGroup[] {
  const groups: MenuGroup[] = [];
  let current: MenuGroup = { rows: [] };
  for (const item of items) {
    if (item.sep || item.kind === 'head') {
      if (current.rows.length || current.head) groups.push(current);
      current = item.kind === 'head' ? { head: item, rows: [] } : { rows: [] };
    } else {
      current.rows.push(item);
    }
  }
  if (current.rows.length || current.head) groups.push(current);
  return groups;
}

/** Keeps a pop-up 8 px inside the window; a menu that would pass the bottom opens upwards. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  const left = Math.max(8, Math.min(x, winW - width - 8));
  const top = y + height > winH - 8 ? Math.max(8, y - height) : y;
  return { left, top };
}

/** Rows the highlight and Enter can reach. */
export function isChoosable(item: MenuItem): boolean {
  return !item.sep && item.kind !== 'head' && !item.disabled && item.kind !== 'seg' && item.kind !== 'step';
}

/** The next highlighted index (in the flat item list), cycling over choosable rows; -1 for none. */
export function moveHighlight(items: MenuItem[], current: number, direction: 1 | -1): number {
  const n = items.length;
  if (!n) return -1;
  let i = current;
  for (let step = 0; step < n; step++) {
    i = current < 0 && step === 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
    if (isChoosable(items[i])) return i;
  }
  return -1;
}

export type MenuKeyAction = 'close' | 'back' | 'down' | 'up' | 'choose' | null;

/** A menu's action for a key press, or null when a control inside the menu handles it itself. */
export function menuKeyFor(e: KeyPress & { target: EventTarget | null }, panel: Element | null, hasBack: boolean): MenuKeyAction {
  if (e.key !== 'Escape' && !modalOwnsKey(e, panel)) return null;
  return menuKeyAction(e.key, isTextField(e.target), hasBack);
}

export function menuKeyAction(key: string, inTextField: boolean, hasBack: boolean): MenuKeyAction {
  switch (key) {
    case 'Escape':
      return 'close';
    case 'ArrowLeft':
    case 'Backspace':
      return !inTextField && hasBack ? 'back' : null;
    case 'ArrowDown':
      return 'down';
    case 'ArrowUp':
      return 'up';
    case 'Enter':
      return 'choose';
    default:
      return null;
  }
}

/** Rows that stay open after being chosen, to show their new value. */
export function staysOpen(item: MenuItem): boolean {
  return item.kind === 'toggle' || item.kind === 'seg' || item.kind === 'step';
}

export interface MenuHost {
  menu: Menu | null;
  closeMenu(): void;
}

/** Runs a row; closes the menu afterwards unless the row stays open or opened another menu. */
export function chooseItem(host: MenuHost, item: MenuItem): void {
  if (item.disabled || item.sep || item.kind === 'head') return;
  const before = host.menu;
  item.run?.();
  if (!staysOpen(item) && host.menu === before) host.closeMenu();
}

export function isTextField(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file', 'image'].includes(el.type);
  }
  return el.isContentEditable || el.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where a toast goes while a menu, sheet or dialog is open, so it hides none of its entries:
 * null keeps its usual spot when that is clear; else the top edge that puts it just above the
 * panel, else just below it, else at the window's top.
 */
export function toastTop(usual: Box, panel: Box | null, winH: number, gap = 8): number | null {
  if (!panel) return null;
  const overlaps =
    usual.left < panel.right && usual.right > panel.left && usual.top < panel.bottom && usual.bottom > panel.top;
  if (!overlaps) return null;
  const height = usual.bottom - usual.top;
  if (panel.top - gap - height >= gap) return panel.top - gap - height;
  if (panel.bottom + gap + height <= winH - gap) return panel.bottom + gap;
  return gap;
}

/** The smallest part of a control a finger or pointer can still press. */
const PRESSABLE_PX = 24;

/** Whether a control keeps a part at least PRESSABLE_PX square outside `over`. */
function leftPressable(b: Box, over: Box): boolean {
  const w = b.right - b.left;
  const h = b.bottom - b.top;
  const strips = [
    [w, over.top - b.top],
    [w, b.bottom - over.bottom],
    [over.left - b.left, h],
    [b.right - over.right, h],
  ];
  return strips.some(([sw, sh]) => sw >= PRESSABLE_PX && sh >= PRESSABLE_PX);
}

/**
 * Where a toast goes after a press: never over the page's navigation (its header with the back
 * arrow and title, the tab bar), nor over what was pressed (`pressed`, from the outermost box to
 * the innermost: the row, then the control), and over as few of the window's controls as it
 * can (the list's buttons, the page's tools near the press): first it leaves every control a part
 * to press (a big thumbnail may lose its edge, a small button may not), then it touches as few as
 * it can, as near its usual spot as that allows. When no spot clears a tall row, the control
 * itself is kept clear. Null keeps the usual spot.
 */
export function toastTopAfterPress(usual: Box, pressed: Box[], controls: Box[], winH: number, navigation: Box[] = [], gap = 8): number | null {
  const height = usual.bottom - usual.top;
  const [low, high] = [gap, Math.max(gap, winH - gap - height)];
  const clamp = (top: number) => Math.min(high, Math.max(low, top));
  // Beside each box with the usual gap, or closer where only a narrow slot is free; over a big
  // control, as far onto it as leaves it pressable.
  const edges = [...pressed, ...navigation, ...controls].flatMap((b) => [b.top - gap - height, b.bottom + gap, b.top - 2 - height, b.bottom + 2]);
  const insides = controls.flatMap((b) => [b.top + PRESSABLE_PX, b.bottom - PRESSABLE_PX - height]);
  const tops = [...new Set([usual.top, low, high, ...edges, ...insides].map(clamp))];
  const at = (top: number): Box => ({ left: usual.left, right: usual.right, top, bottom: top + height });
  const over = (top: number, b: Box) => usual.left < b.right && usual.right > b.left && top < b.bottom && top + height > b.top;
  const near = (top: number, b: Box) => usual.left < b.right && usual.right > b.left && top < b.bottom + gap && top + height > b.top - gap;
  // Compared in order: the navigation, then the innermost pressed box, then the outer ones, then
  // controls left with nothing to press, then controls covered, then boxes closer than the gap,
  // then distance.
  const cost = (top: number) => [
    navigation.filter((b) => over(top, b)).length,
    ...pressed.map((b) => (over(top, b) ? 1 : 0)).reverse(),
    controls.filter((b) => over(top, b) && !leftPressable(b, at(top))).length,
    controls.filter((b) => over(top, b)).length,
    [...pressed, ...controls].filter((b) => near(top, b)).length,
    Math.abs(top - usual.top),
  ];
  const better = (a: number[], b: number[]) => {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] < b[i];
    return false;
  };
  let best = usual.top;
  let bestCost = cost(best);
  for (const top of tops) {
    const c = cost(top);
    if (better(c, bestCost)) [best, bestCost] = [top, c];
  }
  return best === usual.top ? null : best;
}
