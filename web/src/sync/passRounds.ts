// The GitHub and relay rounds of a pass, queued at once in the network's own queue: the join, the
// writes and the read of the store never wait behind a request that may take the HTTP client's
// whole time. The rounds run one after the other, each bound to the folder it was queued for.

import { SKIPPED, type StepQueue } from './stepQueue';

/** A pass's step found its folder left: the pass ends, and the loop runs one on the new folder. */
export class FolderLeft extends Error {}

export interface PassRounds {
  /** Whether the pass runs a round at all. */
  any: boolean;
  /** The GitHub round's failure, or null (also when none ran). */
  hub: Promise<unknown>;
  /** Both rounds ended; fails with FolderLeft when the folder was left before one began. */
  done: Promise<unknown>;
}

/** Queues the rounds given (none when undefined) for `root` on `net`. */
export function queueRounds(net: StepQueue, root: string, hub: (() => Promise<void>) | undefined, relay: (() => Promise<unknown>) | undefined): PassRounds {
  const step = <T>(name: string, run: () => Promise<T>) =>
    net.run(name, root, run).then((r) => {
      if (r === SKIPPED) throw new FolderLeft(name);
      return r;
    });
  const failed = hub ? step('hub round', () => hub().then(() => null, (e: unknown) => e)) : Promise.resolve(null);
  const relayed = relay ? step('relay round', relay) : Promise.resolve(0);
  const done = Promise.all([failed, relayed]);
  // Awaited later, or not at all when the pass ends first.
  void done.catch(() => undefined);
  void failed.catch(() => undefined);
  return { any: hub !== undefined || relay !== undefined, hub: failed, done };
}
