// One queue of the sync controller's steps: a step runs when every step queued before it has
// ended, so no two steps interleave between their awaits. Each step names the folder it acts on
// when it is queued; a step whose folder is no longer the current one runs nothing and says so
// in the trace, so nothing of a folder the user left reaches it after the change.

/** What a step that did not run answers. */
export const SKIPPED: unique symbol = Symbol('skipped');

const TRACE_KEPT = 200;

export class StepQueue {
  /** The last steps, oldest first: "<name> <folder>" and "skip <name> <folder>: folder left". */
  readonly trace: string[] = [];
  #tail: Promise<unknown> = Promise.resolve();
  #running = 0;
  /** Steps queued with `once` that have not begun, by name and folder. */
  readonly #waiting = new Map<string, Promise<unknown>>();

  /** `current` answers the folder in use now, as steps name theirs. */
  constructor(private readonly current: () => string) {}

  /** Whether a step runs or waits. */
  get busy(): boolean {
    return this.#running > 0;
  }

  /** Queues `step` for `folder`; answers its result, or SKIPPED when the folder was left first. */
  run<T>(name: string, folder: string, step: () => Promise<T>): Promise<T | typeof SKIPPED> {
    this.#running++;
    const next = this.#tail.then(async () => {
      if (folder.trim() !== this.current().trim()) {
        this.#note(`skip ${name} ${folder}: folder left`);
        return SKIPPED;
      }
      this.#note(`${name} ${folder}`);
      return step();
    });
    const done = next.finally(() => this.#running--);
    this.#tail = done.catch(() => undefined);
    return done;
  }

  /**
   * Like `run`, but while a step of this name and folder waits to begin, its answer is this
   * call's too: behind a step that hangs, steps that would do the same work on the same state
   * (a flush per edit, a retried round) wait as one instead of piling up.
   */
  once<T>(name: string, folder: string, step: () => Promise<T>): Promise<T | typeof SKIPPED> {
    const key = `${name}\n${folder.trim()}`;
    const waiting = this.#waiting.get(key);
    if (waiting) return waiting as Promise<T | typeof SKIPPED>;
    const answer = this.run(name, folder, () => {
      this.#waiting.delete(key);
      return step();
    });
    this.#waiting.set(key, answer);
    // A step skipped (its folder left) never began.
    void answer.catch(() => undefined).finally(() => {
      if (this.#waiting.get(key) === answer) this.#waiting.delete(key);
    });
    return answer;
  }

  #note(line: string): void {
    this.trace.push(line);
    if (this.trace.length > TRACE_KEPT) this.trace.splice(0, this.trace.length - TRACE_KEPT);
  }
}
