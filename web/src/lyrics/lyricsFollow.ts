// Where the lyrics list scrolls to keep the current line in view.

/** The line that stays at the top when n non-blank lines are kept above the current one. */
export function anchorLine(lines: readonly string[], cur: number, n: number): number {
  let k = cur;
  let left = n;
  while (left > 0 && k > 0) {
    k--;
    if (lines[k].trim() !== '') left--;
  }
  return k;
}

export interface FollowInput {
  lines: readonly string[];
  cur: number;
  /** A line's top minus the list's top, in pixels. */
  pos: (i: number) => number;
  height: number;
  /** Lines kept above in treadmill mode (−1: the current line at 40 %), null outside it. */
  treadmillAt: number | null;
  /** The height the user last read the current line at, null when none. */
  reading: number | null;
}

/** How far to scroll (added to scrollTop) to put the current line where it belongs. */
export function followDelta({ lines, cur, pos, height, treadmillAt, reading }: FollowInput): number {
  if (treadmillAt !== null) {
    if (treadmillAt === -1) return pos(cur) - 0.4 * height;
    return pos(anchorLine(lines, cur, treadmillAt)) - 6;
  }
  return pos(cur) - (reading ?? 0.4 * height);
}
