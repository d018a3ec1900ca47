// Text-scale arithmetic: limits, the 0.05 grid and the wheel accumulator of the zoom gestures.

export const SCALE_STEP = 0.05;

export interface ScaleRange {
  min: number;
  max: number;
}

export const TEXT_SCALE: ScaleRange = { min: 0.8, max: 1.4 };
export const READ_SCALE: ScaleRange = { min: 0.5, max: 4 };
export const LYRICS_SIZE: ScaleRange = { min: 0.5, max: 4 };

/** Limited to the range, snapped to the 0.05 grid and rounded to two decimals. */
export function snapScale(value: number, range: ScaleRange): number {
  const limited = Math.min(range.max, Math.max(range.min, value));
  const snapped = Math.round(limited / SCALE_STEP) * SCALE_STEP;
  return Math.round(snapped * 100) / 100;
}

/** One grid step in the direction; a value off the grid first moves to the next grid value. */
export function stepOnGrid(value: number, direction: 1 | -1): number {
  const units = value / SCALE_STEP;
  if (Math.abs(units - Math.round(units)) * SCALE_STEP < 0.001) return (Math.round(units) + direction) * SCALE_STEP;
  return (direction > 0 ? Math.ceil(units) : Math.floor(units)) * SCALE_STEP;
}

/** "<N>" of the scale toasts: the scale in whole percent. */
export function percent(value: number): number {
  return Math.round(value * 100);
}

/**
 * Turns Ctrl/⌘ wheel deltas into scale steps. Classic notches step at once; touchpads'
 * small deltas accumulate until they add up to 40 px.
 */
export class WheelStepper {
  private acc = 0;

  /** The step (+1, -1) or 0 for this wheel event. */
  step(deltaY: number, deltaMode: number, legacyDelta = 0): 1 | -1 | 0 {
    const delta = deltaMode === 1 ? deltaY * 40 : deltaY;
    if (delta === 0) return 0;
    if ((legacyDelta !== 0 && legacyDelta % 120 === 0) || Math.abs(delta) >= 40) {
      this.acc = 0;
      return delta < 0 ? 1 : -1;
    }
    if (this.acc !== 0 && Math.sign(this.acc) !== Math.sign(delta)) this.acc = 0;
    this.acc += delta;
    if (Math.abs(this.acc) >= 40) {
      const dir = this.acc < 0 ? 1 : -1;
      this.acc = 0;
      return dir;
    }
    return 0;
  }
}
