// The queue tab redraws its sections whenever the queue changes and its visible rows on every
// scroll; autoscroll runs one step per animation frame. Each is measured beside a floor that
// does the least work of the same shape, so the ratio stays readable across machines.
import { bench, describe } from 'vitest';
import { queueRows, visibleRange } from './queueRows';
import { autoscroll, autoscrollAttach } from './autoscroll.svelte';
import { settingsStore } from '../shell/settings.svelte';

const RUNS = { time: 400, warmupTime: 100 };

describe('queue of 10,000 entries: sections and visible rows', () => {
  const input = { length: 10_000, pos: 4_000, queued: 20, pastOpen: true, title: 'Mix', shuffle: false };
  let top = 0;
  bench(
    'sections + visible rows',
    () => {
      const rows = queueRows(input);
      top = (top + 580) % (rows.length * 58);
      const [a, b] = visibleRange(top, 600, rows.length);
      if (b - a > 40) throw new Error(`${b - a} rows drawn`);
      rows.slice(a, b);
    },
    RUNS,
  );
  bench(
    'floor: one object per entry',
    () => {
      const out = new Array(10_000);
      for (let i = 0; i < 10_000; i++) out[i] = { index: i };
    },
    RUNS,
  );
});

describe('one autoscroll frame without pending text', () => {
  // A box 600 px high over endless content, driven frame by frame by hand.
  const el = document.createElement('div');
  for (let i = 0; i < 200; i++) el.append(Object.assign(document.createElement('p'), { textContent: `line ${i}` }));
  let top = 100;
  Object.defineProperty(el, 'clientHeight', { value: 600 });
  Object.defineProperty(el, 'scrollHeight', { get: () => top + 10_000 });
  Object.defineProperty(el, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
  document.body.append(el);
  let pending: FrameRequestCallback | null = null;
  window.requestAnimationFrame = (cb) => ((pending = cb), 1);
  window.cancelAnimationFrame = () => (pending = null);
  settingsStore.s.autoScrollLevel = 20;
  autoscrollAttach(el);
  autoscroll.reset();
  autoscroll.toggle();
  let now = 0;
  bench(
    'autoscroll frame',
    () => {
      now += 16;
      const cb = pending;
      pending = null;
      cb?.(now);
    },
    RUNS,
  );
  bench(
    'floor: set scrollTop',
    () => {
      el.scrollTop = top + 1;
    },
    RUNS,
  );
});
