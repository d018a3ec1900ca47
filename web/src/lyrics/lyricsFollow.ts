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
  /** A line's bottom minus the list's top, in pixels. */
  end: (i: number) => number;
  height: number;
  /** Lines kept above in treadmill mode (−1: the current line at 40 %), null outside it. */
  treadmillAt: number | null;
  /** The height the user last read the current line at, null when none. */
  reading: number | null;
}

/** How far to scroll (added to scrollTop) to put the current line where it belongs. */
export function followDelta({ lines, cur, pos, end, height, treadmillAt, reading }: FollowInput): number {
  if (treadmillAt !== null) {
    const wanted = treadmillAt === -1 ? pos(cur) - 0.4 * height : pos(anchorLine(lines, cur, treadmillAt)) - 6;
    // Read from afar in big letters: the lines kept above never push the current one out of
    // sight below; one taller than the list shows its start.
    return Math.min(Math.max(wanted, end(cur) - height + 6), pos(cur) - 6);
  }
  return pos(cur) - (reading ?? 0.4 * height);
}
