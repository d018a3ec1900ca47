// Entry of the bundle bench/library.sh builds. Under the JavaScriptCore shell it runs the case
// named by its arguments and prints the result as one JSON line; under node the driver loads it
// and calls the global it leaves.

import { CASES, SIZES, libraryText, runCase } from './loadSaveBench';

interface JscShell {
  print(s: string): void;
  preciseTime(): number;
  gc(): void;
  arguments: string[];
}

// `libraryText` also seeds the start-up bench's library (bench/startup.sh).
const api = { cases: Object.keys(CASES), sizes: SIZES, runCase, libraryText };
(globalThis as unknown as { libraryBench: typeof api }).libraryBench = api;

const shell = globalThis as unknown as Partial<JscShell>;
// The shell has promises but not this; the store's state updates queue through it.
globalThis.queueMicrotask ??= (task: () => void) => void Promise.resolve().then(task);
// Nor clearTimeout: the store's save timer is put off on every change.
if (typeof globalThis.clearTimeout !== 'function') {
  const raw = globalThis.setTimeout as unknown as (f: () => void, ms?: number) => unknown;
  const cancelled = new Set<number>();
  let next = 1;
  const set = (f: () => void, ms?: number): number => {
    const id = next++;
    raw(() => {
      if (!cancelled.delete(id)) f();
    }, ms);
    return id;
  };
  Object.assign(globalThis, { setTimeout: set, clearTimeout: (id: number | undefined) => id !== undefined && cancelled.add(id) });
}
if (typeof shell.print === 'function' && typeof shell.preciseTime === 'function' && Array.isArray(shell.arguments) && shell.arguments.length === 2) {
  const [name, size] = shell.arguments;
  const { preciseTime, gc, print } = shell as JscShell;
  print(JSON.stringify(runCase(name, Number(size), () => preciseTime() * 1000, gc)));
}
