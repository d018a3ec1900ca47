// One queue of the sync controller's steps: a step runs when every step queued before it has
// ended, so no two steps interleave between their awaits. Each step names the folder it acts on
// when it is queued; a step whose folder is no longer the current one runs nothing and says so
// in the trace, so nothing of a folder the user left reaches it after the change.
//
// A store command that never answers (the store lock held, a stalled drive) would hold every
// later step. A step that leaves a folder (a folder change, a close) does not wait for one that
// stopped answering: that step is abandoned, its answer when it comes is dropped (the rest of it
// never runs, so it sets nothing), and the folder's other steps queued before the leave pass. A
// command that changed the store (a write) still landed then: its caller is told, so what the
// rest of the step would have asked for (the rounds that carry it) is not lost.

/** What a step that did not run, or was abandoned, answers. */
export const SKIPPED: unique symbol = Symbol('skipped');

const TRACE_KEPT = 200;

/** A store command unanswered this long (a network folder that stalled) is shown. */
export const STORE_STALL_MS = 60_000;

export interface StallNotice {
  /** A command of the current folder has not answered for the stall time. */
  stalled(): void;
  /** A command that stalled answered after all (never told for an abandoned step). */
  answered(): void;
}

interface Running {
  name: string;
  folder: string;
  /** Commands sent and not answered, and whether one of them stalled. */
  waiting: number;
  stalled: boolean;
  abandon(): void;
  abandoned: boolean;
}

const same = (a: string, b: string): boolean => a.trim() === b.trim();

export class StepQueue {
  /** The last steps, oldest first: "<name> <folder>" and "skip <name> <folder>: folder left". */
  readonly trace: string[] = [];
  #tail: Promise<unknown> = Promise.resolve();
  #running = 0;
  /** The step that runs now. */
  #step: Running | undefined;
  /** Steps queued with `once` that have not begun, by name and folder. */
  readonly #waiting = new Map<string, Promise<unknown>>();
  /** Folders a queued leave waits to leave, and whether a step of theirs stopped answering. */
  readonly #leaving = new Map<string, { count: number; stalled: boolean }>();

  /** `current` answers the folder in use now, as steps name theirs. */
  constructor(
    private readonly current: () => string,
    private readonly notice: StallNotice = { stalled: () => undefined, answered: () => undefined },
    private readonly stallMs = STORE_STALL_MS,
  ) {}

  /** Whether a step runs or waits. */
  get busy(): boolean {
    return this.#running > 0;
  }

  /** Queues `step` for `folder`; answers its result, or SKIPPED when the folder was left first. */
  run<T>(name: string, folder: string, step: () => Promise<T>): Promise<T | typeof SKIPPED> {
    return this.#queue(name, folder, step, false);
  }

  /**
   * Queues a step that leaves `folder` (a folder change, a close). While it waits, a step of that
   * folder whose store command stopped answering is abandoned and the folder's steps queued
   * before this one pass; `step` is told whether that happened (the folder is not answering).
   */
  leave<T>(name: string, folder: string, step: (stalled: boolean) => Promise<T>): Promise<T | typeof SKIPPED> {
    const key = folder.trim();
    const leaving = this.#leaving.get(key) ?? { count: 0, stalled: false };
    leaving.count++;
    this.#leaving.set(key, leaving);
    // Ends the wait once the leave begins, or is passed over (its folder left before it began).
    let waits = true;
    const end = () => {
      if (!waits) return;
      waits = false;
      if (--leaving.count === 0 && this.#leaving.get(key) === leaving) this.#leaving.delete(key);
    };
    const running = this.#step;
    if (running && same(running.folder, key) && running.stalled) this.#abandon(running, leaving);
    const left = this.#queue(
      name,
      folder,
      () => {
        const stalled = leaving.stalled;
        end();
        return step(stalled);
      },
      true,
    );
    void left.catch(() => undefined).finally(end);
    return left;
  }

  #queue<T>(name: string, folder: string, step: () => Promise<T>, leaves: boolean): Promise<T | typeof SKIPPED> {
    this.#running++;
    const next = this.#tail.then(() => {
      if (!same(folder, this.current())) {
        this.#note(`skip ${name} ${folder}: folder left`);
        return SKIPPED;
      }
      if (!leaves && this.#leaving.get(folder.trim())?.stalled) {
        this.#note(`skip ${name} ${folder}: folder not answering`);
        return SKIPPED;
      }
      this.#note(`${name} ${folder}`);
      return this.#begin(name, folder, step);
    });
    const done = next.finally(() => this.#running--);
    this.#tail = done.catch(() => undefined);
    return done;
  }

  #begin<T>(name: string, folder: string, step: () => Promise<T>): Promise<T | typeof SKIPPED> {
    const running: Running = { name, folder, waiting: 0, stalled: false, abandoned: false, abandon: () => undefined };
    this.#step = running;
    return new Promise<T | typeof SKIPPED>((resolve, reject) => {
      running.abandon = () => {
        running.abandoned = true;
        resolve(SKIPPED);
      };
      step().then(resolve, reject);
    }).finally(() => {
      if (this.#step === running) this.#step = undefined;
    });
  }

  #abandon(running: Running, leaving: { stalled: boolean }): void {
    leaving.stalled = true;
    if (running.abandoned) return;
    this.#note(`abandon ${running.name} ${running.folder}: folder not answering`);
    running.abandon();
  }

  /**
   * A store command of the step running now. Unanswered for the stall time it is shown; once its
   * step is abandoned its answer goes nowhere, so the rest of that step never runs, but one that
   * succeeds is told to `late`.
   */
  command<T>(answer: Promise<T>, late?: () => void): Promise<T> {
    const running = this.#step;
    if (running) running.waiting++;
    let stalled = false;
    const timer = setTimeout(() => {
      stalled = true;
      this.notice.stalled();
      if (!running) return;
      running.stalled = true;
      const leaving = this.#leaving.get(running.folder.trim());
      if (leaving) this.#abandon(running, leaving);
    }, this.stallMs);
    return new Promise<T>((resolve, reject) => {
      const settle = (go: () => void, ok: boolean) => {
        clearTimeout(timer);
        if (running && --running.waiting === 0) running.stalled = false;
        if (running?.abandoned) {
          if (ok) late?.();
          return;
        }
        if (stalled) this.notice.answered();
        go();
      };
      answer.then(
        (v) => settle(() => resolve(v), true),
        (e: unknown) => settle(() => reject(e), false),
      );
    });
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
