// Column widths of the frame. Stored widths were measured at the window width `colsW`; on a
// wider or narrower window they are shown scaled, and stored again only when a grip moves.

export const SIDE_MIN = 200;
export const SIDE_MAX = 560;
export const NP_MIN = 360;
export const MID_MIN = 380;

export interface ColumnInput {
  winW: number;
  sideWidth: number;
  npWidth: number;
  colsW?: number;
  /** Expanded layout with the middle column hidden. */
  noMid: boolean;
  npCol: boolean;
}

export interface ColumnFigures {
  reference: number | null;
  factor: number;
  side: number;
  np: number;
}

export function columnFigures(c: ColumnInput): ColumnFigures {
  const reference = c.colsW && c.colsW >= Math.max(c.sideWidth, c.npWidth) ? c.colsW : null;
  const factor = reference ? c.winW / reference : 1;
  const room = c.winW - (c.noMid ? 0 : MID_MIN) - (c.npCol ? NP_MIN : 0);
  const side = Math.max(SIDE_MIN, Math.min(room, Math.round(c.sideWidth * factor)));
  const np = Math.round(c.npWidth * factor);
  return { reference, factor, side, np };
}

/** The side grip: the pointer's x limited to 200..560. */
export function sideGripWidth(x: number): number {
  return Math.min(SIDE_MAX, Math.max(SIDE_MIN, Math.round(x)));
}

/** The now-playing grip: the width right of the pointer, leaving the middle its minimum; never below 360. */
export function npGripWidth(x: number, winW: number, sideShown: number): number {
  const upper = winW - sideShown - MID_MIN;
  return Math.max(NP_MIN, Math.min(upper, Math.round(winW - x)));
}

/**
 * The widths to store before a grip moves: the widths shown, measured at the current window
 * width; null when they already are.
 */
export function rebasedWidths(c: ColumnInput): { sideWidth: number; npWidth: number; colsW: number } | null {
  const f = columnFigures(c);
  if (f.reference === c.winW) return null;
  return { sideWidth: f.side, npWidth: f.np, colsW: c.winW };
}
