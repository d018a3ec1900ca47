import { describe, expect, it } from 'vitest';
import { chapterTicks, muteTarget, placeOver, pointerTime, seekKeyDelta, seekPercent, slotAspect, timeText, transportDisabled } from './transport';

describe('transport', () => {
  it('disables buttons by the state of playback', () => {
    // [input, disabled buttons]
    const cases: [Parameters<typeof transportDisabled>[0], string[]][] = [
      [{ hasTrack: false, playing: false, time: 0, hasNext: false }, ['prev', 'back', 'play', 'stop', 'forward', 'next']],
      [{ hasTrack: true, playing: false, time: 0, hasNext: true }, ['stop']],
      [{ hasTrack: true, playing: false, time: 12, hasNext: true }, []],
      [{ hasTrack: true, playing: true, time: 0, hasNext: false }, ['next']],
    ];
    for (const [input, want] of cases) {
      const got = transportDisabled(input);
      expect(Object.entries(got).filter(([, v]) => v).map(([k]) => k), JSON.stringify(input)).toEqual(want);
    }
  });

  it('mutes to 0 and unmutes to 70', () => {
    let v = 35;
    const seen: number[] = [];
    for (let i = 0; i < 3; i++) seen.push((v = muteTarget(v)));
    expect(seen).toEqual([0, 70, 0]);
  });

  it('opens the volume panel over its button, below it near the top, and inside the window', () => {
    // [button left, right, top, bottom, window width, height, panel left, top] for a 200 × 40 panel
    const cases: [number, number, number, number, number, number, number, number][] = [
      [500, 534, 700, 734, 1000, 760, 417, 654],
      [900, 934, 700, 734, 920, 760, 712, 654],
      [2, 36, 700, 734, 1000, 760, 8, 654],
      [100, 134, 10, 44, 1000, 760, 17, 50],
      [100, 134, 10, 44, 1000, 60, 17, 12],
    ];
    for (const [l, r, t, b, w, h, left, top] of cases) {
      expect(placeOver({ left: l, right: r, top: t, bottom: b }, 200, 40, w, h), `button at ${l},${t} in ${w}×${h}`).toEqual({ left, top });
    }
  });
});

describe('seek bar', () => {
  it('maps the pointer to a time, clamped to the bar', () => {
    // [clientX, left, width, duration, time]
    const cases: [number, number, number, number, number | null][] = [
      [150, 100, 200, 300, 75],
      [400, 100, 200, 300, 300],
      [50, 100, 200, 300, 0],
      [150, 100, 200, 0, null],
      [150, 100, 0, 300, null],
    ];
    for (const [x, left, width, d, want] of cases) expect(pointerTime(x, left, width, d)).toBe(want);
  });

  it('fills by time over duration, capped at 100 %, 0 without a duration', () => {
    expect(seekPercent(30, 120)).toBe(25);
    expect(seekPercent(500, 120)).toBe(100);
    expect(seekPercent(30, 0)).toBe(0);
  });

  it('shows "--:--" without a duration and ticks only chapters after 0', () => {
    expect(timeText(75)).toBe('1:15');
    expect(timeText(0, false)).toBe('--:--');
    const chapters = [
      { start: 0, title: 'A' },
      { start: 60, title: 'B' },
      { start: 150, title: 'C' },
    ];
    expect(chapterTicks(chapters, 300)).toEqual([
      { at: 20, title: 'B' },
      { at: 50, title: 'C' },
    ]);
    expect(chapterTicks(chapters, 0)).toEqual([]);
  });

  it('moves 5 s on the arrow keys, whatever the seek step', () => {
    expect([seekKeyDelta('ArrowLeft'), seekKeyDelta('ArrowRight'), seekKeyDelta('Home')]).toEqual([-5, 5, 0]);
  });
});

describe('video slot', () => {
  it('writes its aspect with three decimals and collapses at 0', () => {
    const cases: [number, string | null][] = [
      [0.5, '16 / 4.500'],
      [0.333, '16 / 2.997'],
      [1, null],
      [0, 'collapsed'],
      [-1, 'collapsed'],
    ];
    for (const [f, want] of cases) expect(slotAspect(f), String(f)).toBe(want);
  });
});
