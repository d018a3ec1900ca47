// Element behaviours several screens attach: long press, drag auto-scroll, horizontal strips
// with fades and mouse panning, and fit classes for bars. Each returns a handle whose
// destroy() removes its listeners and observers (usable as a Svelte action).

export const LONG_PRESS_MS = 500;
export const LONG_PRESS_SLOP = 10;
export const PAN_START_PX = 5;

export interface Handle<P = never> {
  update?: (param: P) => void;
  destroy: () => void;
}

/** The nearest ancestor below the body that scrolls vertically and has more to show. */
export function scrollParent(el: Element | null): HTMLElement | null {
  let node = el instanceof HTMLElement ? el : (el?.parentElement ?? null);
  while (node && node !== document.body && node !== document.documentElement) {
    const overflowY = getComputedStyle(node).overflowY;
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight - node.clientHeight > 1) return node;
    node = node.parentElement;
  }
  return null;
}

/**
 * Pixels to scroll for a dragged pointer at y over a container spanning top..bottom;
 * negative scrolls up, 0 none. The band is at most 56 px and a fifth of the height.
 */
export function autoScrollStep(y: number, top: number, bottom: number): number {
  const band = Math.min(56, (bottom - top) / 5);
  if (band <= 0) return 0;
  const speed = (depth: number) => Math.max(2, Math.round(22 * Math.min(1, depth) ** 2));
  if (y < top + band && y >= top - 60) return -speed((top + band - y) / band);
  if (y > bottom - band && y <= bottom + 60) return speed((y - (bottom - band)) / band);
  return 0;
}

/** Scrolls the container under a dragged item while the pointer stays near its edges. */
export function dragAutoScroll(root: Document | HTMLElement = document): Handle {
  let container: HTMLElement | null = null;
  let x = 0;
  let y = 0;
  let last = 0;
  let timer: ReturnType<typeof setInterval> | null = null;

  const stop = () => {
    if (timer) clearInterval(timer);
    timer = null;
    container = null;
  };
  const tick = () => {
    if (!container || !container.isConnected || Date.now() - last > 200) return stop();
    const r = container.getBoundingClientRect();
    if (x < r.left || x > r.right) return;
    const step = autoScrollStep(y, r.top, r.bottom);
    if (step) container.scrollTop += step;
  };
  const onOver = (e: Event) => {
    const d = e as DragEvent;
    x = d.clientX;
    y = d.clientY;
    last = Date.now();
    const found = scrollParent(d.target as Element);
    if (found) container = found;
    if (container && !timer) timer = setInterval(tick, 16);
  };
  root.addEventListener('dragover', onOver);
  root.addEventListener('drop', stop);
  root.addEventListener('dragend', stop);
  return {
    destroy() {
      stop();
      root.removeEventListener('dragover', onOver);
      root.removeEventListener('drop', stop);
      root.removeEventListener('dragend', stop);
    },
  };
}

/** A touch held 500 ms within 10 px runs the action; the click that follows is swallowed. */
export function longPress(el: HTMLElement, action: () => void): Handle<() => void> {
  let run = action;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let startX = 0;
  let startY = 0;
  let fired = false;

  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const onDown = (e: PointerEvent) => {
    if (e.pointerType !== 'touch') return;
    fired = false;
    startX = e.clientX;
    startY = e.clientY;
    cancel();
    timer = setTimeout(() => {
      timer = null;
      fired = true;
      navigator.vibrate?.(12);
      run();
    }, LONG_PRESS_MS);
  };
  const onMove = (e: PointerEvent) => {
    if (timer && Math.hypot(e.clientX - startX, e.clientY - startY) > LONG_PRESS_SLOP) cancel();
  };
  const onClick = (e: MouseEvent) => {
    if (!fired) return;
    fired = false;
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener('pointerdown', onDown);
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', cancel);
  el.addEventListener('pointercancel', cancel);
  el.addEventListener('click', onClick, true);
  return {
    update(next) {
      run = next;
    },
    destroy() {
      cancel();
      el.removeEventListener('pointerdown', onDown);
      el.removeEventListener('pointermove', onMove);
      el.removeEventListener('pointerup', cancel);
      el.removeEventListener('pointercancel', cancel);
      el.removeEventListener('click', onClick, true);
    },
  };
}

function overflowsX(el: HTMLElement): boolean {
  return el.scrollWidth - el.clientWidth > 1;
}

/** Edge fades and wheel-to-horizontal scrolling for a strip; shared by hScrollFade and dragPan. */
function stripBase(el: HTMLElement, resetOnChange: boolean): Handle {
  const mark = () => {
    el.classList.toggle('hs-l', el.scrollLeft > 1);
    el.classList.toggle('hs-r', el.scrollWidth - el.clientWidth - el.scrollLeft > 1);
  };
  const onWheel = (e: WheelEvent) => {
    if (!overflowsX(el) || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    el.scrollLeft += e.deltaMode === 1 ? e.deltaY * 40 : e.deltaY;
  };
  const resize = new ResizeObserver(mark);
  resize.observe(el);
  const mutations = new MutationObserver(() => {
    if (resetOnChange) el.scrollLeft = 0;
    mark();
  });
  mutations.observe(el, { childList: true, subtree: true, characterData: true });
  el.addEventListener('scroll', mark, { passive: true });
  el.addEventListener('wheel', onWheel, { passive: false });
  mark();
  return {
    destroy() {
      resize.disconnect();
      mutations.disconnect();
      el.removeEventListener('scroll', mark);
      el.removeEventListener('wheel', onWheel);
    },
  };
}

export function hScrollFade(el: HTMLElement): Handle {
  return stripBase(el, true);
}

/** Pan velocity smoothing and the coast that follows a quick release. */
export const smoothVelocity = (latest: number, previous: number): number => 0.7 * latest + 0.3 * previous;

export function dragPan(el: HTMLElement): Handle {
  const base = stripBase(el, false);
  let id: number | null = null;
  let startX = 0;
  let startScroll = 0;
  let panning = false;
  let lastX = 0;
  let lastT = 0;
  let velocity = 0;
  let frame = 0;
  let swallow = false;

  const coast = () => {
    velocity *= 0.94;
    if (Math.abs(velocity) < 0.02) return;
    const before = el.scrollLeft;
    el.scrollLeft -= velocity * 16;
    if (el.scrollLeft === before) return;
    frame = requestAnimationFrame(coast);
  };
  const onDown = (e: PointerEvent) => {
    if (e.pointerType !== 'mouse' || e.button !== 0 || !overflowsX(el)) return;
    if ((e.target as Element).closest('input, textarea, select')) return;
    cancelAnimationFrame(frame);
    id = e.pointerId;
    startX = lastX = e.clientX;
    startScroll = el.scrollLeft;
    lastT = performance.now();
    velocity = 0;
    panning = false;
  };
  const onMove = (e: PointerEvent) => {
    if (e.pointerId !== id) return;
    if (!panning) {
      if (Math.abs(e.clientX - startX) < PAN_START_PX) return;
      panning = true;
      el.setPointerCapture?.(e.pointerId);
      el.classList.add('panning');
    }
    const now = performance.now();
    const dt = Math.max(1, now - lastT);
    velocity = smoothVelocity((e.clientX - lastX) / dt, velocity);
    lastX = e.clientX;
    lastT = now;
    el.scrollLeft = startScroll - (e.clientX - startX);
  };
  const onUp = (e: PointerEvent) => {
    if (e.pointerId !== id) return;
    id = null;
    if (!panning) return;
    panning = false;
    swallow = true;
    el.classList.remove('panning');
    if (performance.now() - lastT < 80 && Math.abs(velocity) > 0.15) frame = requestAnimationFrame(coast);
  };
  const onClick = (e: MouseEvent) => {
    if (!swallow) return;
    swallow = false;
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener('pointerdown', onDown);
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', onUp);
  el.addEventListener('pointercancel', onUp);
  el.addEventListener('click', onClick, true);
  return {
    destroy() {
      cancelAnimationFrame(frame);
      base.destroy();
      el.removeEventListener('pointerdown', onDown);
      el.removeEventListener('pointermove', onMove);
      el.removeEventListener('pointerup', onUp);
      el.removeEventListener('pointercancel', onUp);
      el.removeEventListener('click', onClick, true);
    },
  };
}

function overflows(el: Element | null): boolean {
  return !!el && (el.scrollWidth - el.clientWidth > 1 || el.scrollHeight - el.clientHeight > 1);
}

/** Marks a bar "tight", then "compact", then "short" while its content does not fit. */
export function applyFitClasses(el: HTMLElement, inner: Element | null): void {
  el.classList.remove('tight', 'compact', 'short');
  const anyOverflow = () => overflows(el) || overflows(inner);
  if (!anyOverflow()) return;
  el.classList.add('tight');
  if (!anyOverflow()) return;
  el.classList.add('compact');
  if (overflows(inner)) el.classList.add('short');
}

export function fitClasses(el: HTMLElement, innerSelector?: string): Handle<string | undefined> {
  let selector = innerSelector;
  let frame = 0;
  const check = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => applyFitClasses(el, selector ? el.querySelector(selector) : null));
  };
  // The bar keeps its box when the text size changes; its parts do not, so they are watched too.
  const resize = new ResizeObserver(check);
  const watch = () => {
    resize.observe(el);
    for (const part of el.children) resize.observe(part);
  };
  watch();
  const mutations = new MutationObserver(() => {
    watch();
    check();
  });
  mutations.observe(el, { childList: true, subtree: true, characterData: true });
  check();
  return {
    update(next) {
      selector = next;
      check();
    },
    destroy() {
      cancelAnimationFrame(frame);
      resize.disconnect();
      mutations.disconnect();
    },
  };
}

const NOT_A_HANDLE = 'button, a, input, select, textarea, label, [role="button"], [contenteditable]';

/**
 * Makes an element a handle that moves the window: a primary-button press on it, outside its
 * controls, hands the drag to the window manager. The webview ignores `-webkit-app-region`.
 */
export function windowDrag(el: HTMLElement, start: () => unknown): Handle<() => unknown> {
  const down = (e: PointerEvent) => {
    if (e.button !== 0 || e.pointerType === 'touch') return;
    if (e.target instanceof Element && e.target.closest(NOT_A_HANDLE)) return;
    e.preventDefault();
    void start();
  };
  el.addEventListener('pointerdown', down);
  return { destroy: () => el.removeEventListener('pointerdown', down) };
}
