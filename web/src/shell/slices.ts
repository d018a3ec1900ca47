// Work over a whole library, cut into slices so the page draws its frames between them: a
// generator yields between parts of its work, run here to the end either at once or with a
// pause for the page whenever a slice has taken its share of a frame.

/** The page's share of a frame that one slice may take, in ms. */
export const SLICE_MS = 8;

/** Items handled between two looks at the clock. */
export const SLICE_ITEMS = 256;

/** Runs `work` to its end at once. */
export function runAtOnce<T>(work: Generator<void, T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}

/** A macrotask: timers and frames of the page run before it. */
const pauseForPage = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/** Runs `work` to its end, pausing for the page after every slice that took `budgetMs`. */
export async function runInSlices<T>(
  work: Generator<void, T>,
  now: () => number = () => performance.now(),
  pause: () => Promise<void> = pauseForPage,
  budgetMs = SLICE_MS,
): Promise<T> {
  let from = now();
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
    if (now() - from >= budgetMs) {
      await pause();
      from = now();
    }
  }
}
