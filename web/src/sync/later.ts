// A one-shot timer that a new request replaces, and the wait of a relay round tried again.

/** A failed relay round or write is tried again after 2 s, then twice as long each time, up to a minute. */
export const RELAY_RETRY_FIRST_MS = 2_000;
export const RELAY_RETRY_MAX_MS = 60_000;

/** The wait before the next try after one that waited `last` ms (0: none failed). */
export const nextRetryMs = (last: number): number => (last === 0 ? RELAY_RETRY_FIRST_MS : Math.min(last * 2, RELAY_RETRY_MAX_MS));

export class Later {
  #timer: ReturnType<typeof setTimeout> | undefined;

  get pending(): boolean {
    return this.#timer !== undefined;
  }

  /** Runs `fire` after `ms`, in place of what was pending. */
  set(ms: number, fire: () => void): void {
    this.clear();
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      fire();
    }, ms);
  }

  /** Cancels what was pending; answers whether something was. */
  clear(): boolean {
    const was = this.#timer !== undefined;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    return was;
  }
}
