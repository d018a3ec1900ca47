// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsStore } from '../shell/settings.svelte';
import { layoutState } from '../shell/layout.svelte';
import { autoscroll, autoscrollAttach, barFractions, barPlace } from './autoscroll.svelte';
import { treadmill } from './treadmill.svelte';

const FRAME_MS = 16;

/** A scrolling box of 200 px over 2000 px of content; `grid` emulates fractional zoom. */
function scroller(start: number, grid = 1): HTMLElement {
  const el = document.createElement('div');
  let top = start;
  Object.defineProperty(el, 'clientHeight', { value: 200 });
  Object.defineProperty(el, 'scrollHeight', { value: 2000 });
  Object.defineProperty(el, 'scrollTop', {
    get: () => top,
    set: (v: number) => (top = Math.min(1800, Math.max(0, Math.floor(v / grid) * grid))),
  });
  el.getBoundingClientRect = () => new DOMRect(0, 0, 300, 200);
  document.body.append(el);
  return el;
}

function pendingChild(el: HTMLElement, y: number): HTMLElement {
  const p = document.createElement('p');
  p.setAttribute('data-tpending', '');
  p.getBoundingClientRect = () => new DOMRect(0, y, 300, 40);
  el.append(p);
  return p;
}

describe('autoscroll', () => {
  let handle: { destroy(): void } | null = null;
  let el: HTMLElement;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date', 'performance'] });
    autoscroll.reset();
    settingsStore.s.autoScrollLevel = 10;
    settingsStore.s.autoScrollLoop = false;
    settingsStore.s.autoScrollWaitTrans = true;
  });
  afterEach(() => {
    handle?.destroy();
    handle = null;
    el?.remove();
    autoscroll.reset();
    vi.useRealTimers();
  });

  const start = (at: number, grid = 1) => {
    el = scroller(at, grid);
    handle = autoscrollAttach(el);
    autoscroll.toggle();
  };

  it('scrolls level × 3.75 px per second, not at all at level 0', () => {
    const cases: [number, number, number][] = [
      [10, 36, 38],
      [20, 74, 76],
      [0, 0, 0],
    ];
    for (const [level, lo, hi] of cases) {
      settingsStore.s.autoScrollLevel = level;
      start(500);
      vi.advanceTimersByTime(1000 + FRAME_MS);
      const moved = el.scrollTop - 500;
      expect(moved, `level ${level}`).toBeGreaterThanOrEqual(lo);
      expect(moved, `level ${level}`).toBeLessThanOrEqual(hi);
      handle!.destroy();
      el.remove();
      autoscroll.reset();
    }
    handle = null;
    expect(autoscroll.pxPerSec).toBe(0);
    settingsStore.s.autoScrollLevel = 18;
    autoscroll.nudge(5);
    expect(autoscroll.level).toBe(20);
  });

  it('waits 3 s at the top before moving; mid-page it moves at once', () => {
    start(0);
    vi.advanceTimersByTime(2900);
    expect(el.scrollTop).toBe(0);
    vi.advanceTimersByTime(400);
    expect(el.scrollTop).toBeGreaterThan(0);
  });

  it('holds while touched and resumes 1.5 s after release', () => {
    start(500);
    vi.advanceTimersByTime(200);
    el.dispatchEvent(new Event('pointerdown'));
    const held = el.scrollTop;
    expect(autoscroll.held).toBe(true);
    vi.advanceTimersByTime(1000);
    el.dispatchEvent(new Event('pointerup'));
    vi.advanceTimersByTime(1400);
    expect(el.scrollTop).toBe(held);
    vi.advanceTimersByTime(400);
    expect(autoscroll.held).toBe(false);
    expect(el.scrollTop).toBeGreaterThan(held);
  });

  it('stops in front of pending text, goes on once translated, gives up after 30 s', async () => {
    el = scroller(500);
    const first = pendingChild(el, 50);
    handle = autoscrollAttach(el);
    autoscroll.toggle();
    vi.advanceTimersByTime(2000);
    expect(autoscroll.waiting).toBe(true);
    expect(el.scrollTop).toBe(500);
    first.removeAttribute('data-tpending');
    await vi.advanceTimersByTimeAsync(1100);
    expect(autoscroll.waiting).toBe(false);
    const after = el.scrollTop;
    expect(after).toBeGreaterThan(500);

    const second = pendingChild(el, 120);
    await vi.advanceTimersByTimeAsync(2000);
    expect(autoscroll.waiting).toBe(true);
    const stuck = el.scrollTop;
    await vi.advanceTimersByTimeAsync(27_000);
    expect(el.scrollTop).toBe(stuck);
    await vi.advanceTimersByTimeAsync(2500);
    expect(second.hasAttribute('data-tgaveup')).toBe(true);
    expect(el.scrollTop).toBeGreaterThan(stuck);

    // Pending text out of view or waiting switched off does not hold it.
    pendingChild(el, 900);
    const before = el.scrollTop;
    await vi.advanceTimersByTimeAsync(500);
    expect(el.scrollTop).toBeGreaterThan(before);
  });

  it('stops at the end, and with loop on starts again from the top after 2.5 s', () => {
    start(1790);
    vi.advanceTimersByTime(1000);
    expect(el.scrollTop).toBe(1800);
    expect(autoscroll.atEnd).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(el.scrollTop).toBe(1800);

    handle!.destroy();
    el.remove();
    autoscroll.reset();
    settingsStore.s.autoScrollLoop = true;
    start(1790);
    vi.advanceTimersByTime(400);
    expect(autoscroll.atEnd).toBe(true);
    vi.advanceTimersByTime(2000);
    expect(el.scrollTop).toBe(1800);
    vi.advanceTimersByTime(1000);
    expect(el.scrollTop).toBe(0);
    expect(autoscroll.atEnd).toBe(false);
  });

  it('does not end mid-page when a small step rounds away under zoom', () => {
    start(500, 4);
    vi.advanceTimersByTime(2000 + FRAME_MS);
    expect(autoscroll.atEnd).toBe(false);
    expect(el.scrollTop).toBeGreaterThanOrEqual(568);
    expect(el.scrollTop).toBeLessThanOrEqual(576);
  });

  it('requests no frames while not running', () => {
    const raf = vi.spyOn(window, 'requestAnimationFrame');
    el = scroller(500);
    handle = autoscrollAttach(el);
    vi.advanceTimersByTime(500);
    expect(raf).not.toHaveBeenCalled();
    autoscroll.toggle();
    autoscroll.togglePause();
    const calls = raf.mock.calls.length;
    vi.advanceTimersByTime(500);
    expect(raf.mock.calls.length).toBe(calls);
    raf.mockRestore();
  });
});

describe('autoscroll toolbar place', () => {
  const box = { left: 100, top: 50, right: 500, bottom: 650 };

  it('stands at the default place, or at the saved fractions of its free ranges', () => {
    // width 200, height 40, lift 0: x range 188, y range 548
    expect(barPlace(box, 200, 40, 0, 0, null)).toMatchObject({ x: 290, y: 598, xRange: 188, yRange: 548 });
    expect(barPlace(box, 200, 40, 60, 0, null).y).toBe(538);
    expect(barPlace(box, 200, 40, 0, 28, null).y).toBe(44);
    expect(barPlace(box, 200, 40, 0, 0, { x: 0.5, y: 0.25 })).toMatchObject({ x: 200, y: 193 });
    expect(barFractions(box, 200, 193, 188, 548)).toEqual({ x: 0.5, y: 0.25 });
    expect(barFractions(box, 9999, -50, 188, 548)).toEqual({ x: 1, y: 0 });
  });
});

describe('treadmill', () => {
  const savedWidth = layoutState.width;
  afterEach(() => {
    if (treadmill.on) treadmill.off();
    layoutState.width = savedWidth;
    layoutState.npOpen = false;
  });

  it('takes the phone scale and gives the reading scale back', () => {
    layoutState.width = 400;
    const s = settingsStore.s;
    s.readScale = 1.2;
    s.treadmill.scale = { phone: 1.75, tablet: 2 };
    treadmill.start();
    expect([s.readScale, layoutState.focusRead, layoutState.npOpen, s.npSplit]).toEqual([1.75, true, true, false]);
    layoutState.setReadScale(1.9, false);
    expect(s.treadmill.scale.phone).toBe(1.9);
    treadmill.off();
    expect([s.readScale, layoutState.focusRead, treadmill.on]).toEqual([1.2, false, false]);
    expect(s.treadmill.saved).toBeNull();
  });

  it('on a tablet puts two reading tabs side by side', () => {
    layoutState.width = 1000;
    const s = settingsStore.s;
    // [npTab, npTab2 before, npTab2 after]
    const cases: [string, string, string][] = [
      ['ai', 'ai', 'lyrics'],
      ['queue', 'info', 'ai'],
      ['lyrics', 'comments', 'comments'],
    ];
    for (const [tab, tab2, want] of cases) {
      s.npTab = tab;
      s.npTab2 = tab2;
      s.treadmill.tabletSplit = true;
      treadmill.start();
      expect([s.npSplit, s.npTab2], `${tab}/${tab2}`).toEqual([true, want]);
      treadmill.off();
    }
    expect(s.npTab).toBe('lyrics');
  });
});
