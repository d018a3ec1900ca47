// Autoscroll of the reading panes (AI, comments, facts): a steady scroll that holds at the top,
// while the user touches the pane, and in front of text still waiting for its translation.
import { settingsStore } from '../shell/settings.svelte';

export const PX_PER_LEVEL = 3.75;
export const MAX_LEVEL = 20;
export const RELEASE_MS = 1500;
export const LOOP_MS = 2500;
export const TOP_HOLD_MS = 3000;
export const WAIT_GIVE_UP_MS = 30000;
export const WAIT_RECHECK_MS = 1000;
export const MAX_STEP_S = 0.5;

class Autoscroll {
  on = $state(false);
  paused = $state(false);
  held = $state(false);
  atEnd = $state(false);
  dir = $state<1 | -1>(1);
  waiting = $state(false);

  private listeners = new Set<() => void>();
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;

  get level(): number {
    return settingsStore.s.autoScrollLevel;
  }
  get loop(): boolean {
    return settingsStore.s.autoScrollLoop;
  }
  get waitTrans(): boolean {
    return settingsStore.s.autoScrollWaitTrans;
  }
  get pxPerSec(): number {
    return this.level * PX_PER_LEVEL;
  }

  toggle(): void {
    this.on = !this.on;
    this.paused = false;
    this.atEnd = false;
    this.dir = 1;
    this.changed();
  }

  stop(): void {
    this.on = false;
    this.changed();
  }

  nudge(delta: number): void {
    settingsStore.s.autoScrollLevel = Math.min(MAX_LEVEL, Math.max(0, this.level + delta));
  }

  togglePause(): void {
    this.paused = !this.paused;
    this.changed();
  }

  reverse(): void {
    this.dir = this.dir === 1 ? -1 : 1;
    this.atEnd = false;
    this.paused = false;
    this.changed();
  }

  toggleLoop(): void {
    settingsStore.s.autoScrollLoop = !this.loop;
  }

  toggleWaitTrans(): void {
    settingsStore.s.autoScrollWaitTrans = !this.waitTrans;
    this.changed();
  }

  /** A touch, pointer or wheel on a pane holds the scroll. */
  hold(): void {
    this.clearRelease();
    if (!this.held) {
      this.held = true;
      this.changed();
    }
  }

  /** The hold ends 1.5 s after the finger lifts or the wheel stops. */
  release(): void {
    this.clearRelease();
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null;
      this.held = false;
      this.changed();
    }, RELEASE_MS);
  }

  /** For tests and page reloads: back to off, nothing held. */
  reset(): void {
    this.clearRelease();
    this.on = false;
    this.paused = false;
    this.held = false;
    this.atEnd = false;
    this.dir = 1;
    this.waiting = false;
    this.changed();
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }

  private clearRelease(): void {
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
  }
}

export const autoscroll = new Autoscroll();

const PENDING = '[data-tpending]:not([data-tgaveup])';

function overlaps(a: DOMRect, b: DOMRect): boolean {
  return a.bottom > b.top && a.top < b.bottom && a.right > b.left && a.left < b.right;
}

/** Attaches autoscroll to a scrolling element; `destroy` takes its listeners and timers away. */
export function autoscrollAttach(el: HTMLElement): { destroy(): void } {
  const a = autoscroll;
  let frame: number | null = null;
  let last: number | null = null;
  let account = 0;
  let topHoldUntil: number | null = null;
  let waitSince: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let loopTimer: ReturnType<typeof setTimeout> | null = null;
  // Kept current by the observer, so a frame reads rectangles only when something is pending.
  let pending: Element[] = [];

  const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
  const running = () => a.on && !a.paused && !a.held && !hidden();

  const clearTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const clearLoop = () => {
    if (loopTimer) clearTimeout(loopTimer);
    loopTimer = null;
  };
  const cancelFrame = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  const request = () => {
    if (frame === null) frame = requestAnimationFrame(step);
  };
  const later = (ms: number) => {
    clearTimer();
    timer = setTimeout(() => {
      timer = null;
      last = null;
      if (running()) request();
    }, ms);
  };

  const visiblePending = (): Element[] => {
    if (pending.length === 0) return [];
    const box = el.getBoundingClientRect();
    return pending.filter((p) => p.isConnected && !p.hasAttribute('data-tgaveup') && overlaps(p.getBoundingClientRect(), box));
  };

  const atEdge = () => (a.dir === 1 ? el.scrollTop + el.clientHeight >= el.scrollHeight - 1 : el.scrollTop <= 0);

  function step(now: number): void {
    frame = null;
    if (!running()) return;
    if (a.waitTrans && a.dir === 1) {
      const wait = visiblePending();
      if (wait.length) {
        waitSince ??= now;
        if (now - waitSince > WAIT_GIVE_UP_MS) {
          for (const p of wait) p.setAttribute('data-tgaveup', '');
          pending = pending.filter((p) => !wait.includes(p));
          waitSince = null;
          a.waiting = false;
        } else {
          a.waiting = true;
          last = null;
          later(WAIT_RECHECK_MS);
          return;
        }
      } else {
        a.waiting = false;
        waitSince = null;
      }
    } else {
      a.waiting = false;
      waitSince = null;
    }
    if (a.dir === 1 && el.scrollTop <= 0) {
      topHoldUntil ??= now + TOP_HOLD_MS;
      if (now < topHoldUntil) {
        last = null;
        later(topHoldUntil - now + 1);
        return;
      }
    } else topHoldUntil = null;
    const dt = last === null ? 0 : Math.min(MAX_STEP_S, (now - last) / 1000);
    last = now;
    account += a.pxPerSec * dt;
    const whole = Math.floor(account);
    if (whole >= 1) {
      const before = el.scrollTop;
      el.scrollTop = before + whole * a.dir;
      // Under fractional zoom a small step can round away: the pixels stay in the account until
      // scrollTop really moves, and the end is only taken at the edge.
      if (el.scrollTop !== before) account -= whole;
      else if (atEdge()) {
        account = 0;
        reachEnd();
        return;
      }
    }
    request();
  }

  function reachEnd(): void {
    a.atEnd = true;
    if (!a.loop) return;
    clearLoop();
    loopTimer = setTimeout(() => {
      loopTimer = null;
      if (!a.on || !a.atEnd) return;
      el.scrollTop = a.dir === 1 ? 0 : el.scrollHeight;
      topHoldUntil = null;
      a.atEnd = false;
      restart();
    }, LOOP_MS);
  }

  function restart(): void {
    if (!running()) {
      cancelFrame();
      clearTimer();
      a.waiting = false;
      topHoldUntil = null;
      return;
    }
    if (frame !== null) return;
    last = null;
    a.atEnd = false;
    clearLoop();
    request();
  }

  const refreshPending = () => {
    pending = [...el.querySelectorAll(PENDING)];
  };
  refreshPending();
  const observer =
    typeof MutationObserver !== 'undefined'
      ? new MutationObserver(() => {
          refreshPending();
          restart();
        })
      : null;
  observer?.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-tpending', 'data-tgaveup'] });

  const onDown = () => a.hold();
  const onUp = () => a.release();
  const onWheel = () => {
    a.hold();
    a.release();
  };
  const onVisibility = () => restart();
  el.addEventListener('pointerdown', onDown);
  el.addEventListener('touchstart', onDown, { passive: true });
  el.addEventListener('pointerup', onUp);
  el.addEventListener('pointercancel', onUp);
  el.addEventListener('touchend', onUp);
  el.addEventListener('wheel', onWheel, { passive: true });
  document.addEventListener('visibilitychange', onVisibility);
  const unsubscribe = a.subscribe(restart);
  restart();

  return {
    destroy() {
      unsubscribe();
      observer?.disconnect();
      cancelFrame();
      clearTimer();
      clearLoop();
      el.removeEventListener('pointerdown', onDown);
      el.removeEventListener('touchstart', onDown);
      el.removeEventListener('pointerup', onUp);
      el.removeEventListener('pointercancel', onUp);
      el.removeEventListener('touchend', onUp);
      el.removeEventListener('wheel', onWheel);
      document.removeEventListener('visibilitychange', onVisibility);
    },
  };
}

// The floating toolbar's place.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface BarPlace {
  x: number;
  y: number;
  xRange: number;
  yRange: number;
  defaultY: number;
}

/** Where the toolbar stands in its box; a saved place is a pair of fractions of the free ranges. */
export function barPlace(box: Box, width: number, height: number, lift: number, band: number, saved: { x: number; y: number } | null): BarPlace {
  const xRange = Math.max(0, box.right - box.left - width - 12);
  const yRange = Math.max(0, box.bottom - lift - box.top - height - 12);
  const defaultX = box.right - width - 10;
  const defaultY = band > 0 ? box.top + (band - height) / 2 : box.bottom - lift - 12 - height;
  if (saved && Number.isFinite(saved.x) && Number.isFinite(saved.y)) {
    return { x: box.left + 6 + saved.x * xRange, y: box.top + 6 + saved.y * yRange, xRange, yRange, defaultY };
  }
  return { x: defaultX, y: defaultY, xRange, yRange, defaultY };
}

/** A dragged place as saved fractions. */
export function barFractions(box: Box, x: number, y: number, xRange: number, yRange: number): { x: number; y: number } {
  const fx = xRange > 0 ? (x - box.left - 6) / xRange : 0;
  const fy = yRange > 0 ? (y - box.top - 6) / yRange : 0;
  return { x: Math.min(1, Math.max(0, fx)), y: Math.min(1, Math.max(0, fy)) };
}

/** Reads the saved place setting; anything else is none. */
export function savedPlace(v: unknown): { x: number; y: number } | null {
  const o = v as { x?: unknown; y?: unknown } | null;
  return o && typeof o.x === 'number' && typeof o.y === 'number' ? { x: o.x, y: o.y } : null;
}
