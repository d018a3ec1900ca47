// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autoScrollStep, dragPan, longPress, windowDrag } from './behaviours';

function pointer(type: string, x: number, y: number, pointerType = 'touch'): Event {
  const e = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true });
  Object.defineProperty(e, 'pointerType', { value: pointerType });
  return e;
}

describe('longPress', () => {
  let el: HTMLElement;
  let action: ReturnType<typeof vi.fn<() => void>>;
  let clicked: ReturnType<typeof vi.fn<(e: Event) => void>>;

  beforeEach(() => {
    vi.useFakeTimers();
    el = document.createElement('button');
    document.body.append(el);
    action = vi.fn<() => void>();
    clicked = vi.fn<(e: Event) => void>();
    el.addEventListener('click', clicked);
    longPress(el, action);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['held 500 ms without moving runs and eats the click', 500, 0, 1, 0],
    ['held 499 ms runs nothing', 499, 0, 0, 1],
    ['moved 10 px still runs', 500, 10, 1, 0],
    ['moved 11 px runs nothing', 500, 11, 0, 1],
  ])('a touch %s', (_name, ms, dx, runs, clicks) => {
    el.dispatchEvent(pointer('pointerdown', 100, 100));
    el.dispatchEvent(pointer('pointermove', 100 + dx, 100));
    vi.advanceTimersByTime(ms);
    el.dispatchEvent(pointer('pointerup', 100 + dx, 100));
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(action).toHaveBeenCalledTimes(runs);
    expect(clicked).toHaveBeenCalledTimes(clicks);
  });

  it('ignores the mouse', () => {
    el.dispatchEvent(pointer('pointerdown', 0, 0, 'mouse'));
    vi.advanceTimersByTime(800);
    expect(action).not.toHaveBeenCalled();
  });

  it('only the click right after a long press is swallowed', () => {
    el.dispatchEvent(pointer('pointerdown', 0, 0));
    vi.advanceTimersByTime(500);
    el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(clicked).toHaveBeenCalledTimes(1);
  });
});

describe('autoScrollStep over a container from 100 to 600', () => {
  it.each([
    ['in the middle', 350, 0],
    ['at the inner edge of the top band', 156, 0],
    ['half way into the top band', 128, -6],
    ['at the top edge', 100, -22],
    ['60 px above', 40, -22],
    ['61 px above', 39, 0],
    ['just inside the bottom band', 545, 2],
    ['at the bottom edge', 600, 22],
    ['60 px below', 660, 22],
    ['61 px below', 661, 0],
  ])('%s', (_name, y, step) => {
    expect(autoScrollStep(y, 100, 600)).toBe(step);
  });

  it('uses a fifth of a short container as the band and skips an empty one', () => {
    expect(autoScrollStep(105, 100, 200)).toBe(-12);
    expect(autoScrollStep(100, 100, 100)).toBe(0);
  });
});

describe('dragPan', () => {
  let el: HTMLElement;
  let clicked: ReturnType<typeof vi.fn<(e: Event) => void>>;
  let handle: { destroy: () => void };

  beforeEach(() => {
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
    el = document.createElement('div');
    let left = 0;
    Object.defineProperties(el, {
      scrollWidth: { value: 1000 },
      clientWidth: { value: 300 },
      scrollLeft: { get: () => left, set: (v: number) => (left = Math.max(0, Math.min(700, v))) },
    });
    el.setPointerCapture = () => {};
    document.body.append(el);
    clicked = vi.fn<(e: Event) => void>();
    el.addEventListener('click', clicked);
    handle = dragPan(el);
  });
  afterEach(() => {
    handle.destroy();
    vi.unstubAllGlobals();
  });

  const move = (type: string, x: number, pointerType = 'mouse') => {
    const e = pointer(type, x, 10, pointerType);
    Object.defineProperty(e, 'pointerId', { value: 1 });
    Object.defineProperty(e, 'button', { value: 0 });
    el.dispatchEvent(e);
  };

  it.each([
    ['4 px is not a pan yet', 196, 0, false, 1],
    ['5 px starts panning and the strip follows the pointer', 195, 5, true, 0],
    ['a long drag pans as far as the strip goes', -900, 700, true, 0],
  ])('%s', (_name, to, scrolled, panned, clicks) => {
    move('pointerdown', 200);
    move('pointermove', to);
    expect(el.classList.contains('panning')).toBe(panned);
    move('pointerup', to);
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(el.scrollLeft).toBe(scrolled);
    expect(el.classList.contains('panning')).toBe(false);
    expect(clicked).toHaveBeenCalledTimes(clicks);
  });

  it('leaves touch pointers to the browser', () => {
    move('pointerdown', 200, 'touch');
    move('pointermove', 100, 'touch');
    expect(el.scrollLeft).toBe(0);
  });
});

describe('windowDrag', () => {
  it.each([
    ['a mouse press on the bare row moves the window', 'span', 0, 'mouse', 1],
    ['a press on one of its buttons does not', 'button', 0, 'mouse', 0],
    ['a press inside a button\'s label does not', 'button > i', 0, 'mouse', 0],
    ['the secondary button does not', 'span', 2, 'mouse', 0],
    ['a touch does not (it scrolls or taps)', 'span', 0, 'touch', 0],
  ])('%s', (_what, target, button, pointerType, starts) => {
    const row = document.createElement('div');
    row.innerHTML = '<span>KVL</span><button type="button"><i>icon</i></button>';
    document.body.append(row);
    const start = vi.fn();
    const handle = windowDrag(row, start);
    const e = pointer('pointerdown', 5, 5, pointerType);
    Object.defineProperty(e, 'button', { value: button });
    row.querySelector(target)!.dispatchEvent(e);
    expect(start).toHaveBeenCalledTimes(starts);
    handle.destroy();
    row.querySelector('span')!.dispatchEvent(pointer('pointerdown', 5, 5, 'mouse'));
    expect(start).toHaveBeenCalledTimes(starts);
    row.remove();
  });
});
