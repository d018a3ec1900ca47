// Warnings and errors a case logs are held and printed only when the case fails: the error paths
// the suite walks on purpose (a corrupt file, a failed look-up) log as the program does, and a
// clean run then prints nothing that reads as a failure.
import { beforeEach, vi } from 'vitest';

beforeEach(({ onTestFailed }) => {
  const held: [string, unknown[]][] = [];
  const real = { warn: console.warn, error: console.error };
  const warn = vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void held.push(['warn', args]));
  const error = vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void held.push(['error', args]));
  onTestFailed(() => {
    for (const [kind, args] of held) real[kind as 'warn' | 'error'](...args);
  });
  return () => {
    warn.mockRestore();
    error.mockRestore();
  };
});
