// Test-only helpers of the translation tests: language-model providers that resolve, a cache in
// memory, and chat streams that send their deltas on fake timers.
import { vi } from 'vitest';
import type { ChatStream, ChatStreamEvent } from '../shell/commandTypes';
import type { AiProvider } from '../shell/settingsDefaults';
import { TransCache } from '../translation/transCache';

export const PROVIDERS: AiProvider[] = [
  { id: 'pa', name: 'Model A', baseUrl: 'http://127.0.0.1:9/v1', models: ['a'], free: true, altUrl: 'http://127.0.0.2:9/v1' },
  { id: 'pb', name: 'Model B', baseUrl: 'http://127.0.0.1:9/v1', models: ['b'], free: true },
];
export const A = 'prov:pa:a';
export const B = 'prov:pb:b';

export function memoryCache(): TransCache {
  return new TransCache({ read: async () => null, write: vi.fn(async () => null) });
}

type OnEvent = (event: ChatStreamEvent) => void;

/** A stream that sends each step's event at its time in ms, then ends with the deltas joined
 *  (or fails with `fail`) 1 ms after the last step. */
export function scripted(steps: [number, string, ('delta' | 'reasoning')?][], fail?: unknown) {
  return (_base: string, _account: string, _model: string, _prompt: string, onEvent: OnEvent): ChatStream => {
    let text = '';
    const done = new Promise<string>((resolve, reject) => {
      for (const [at, piece, kind = 'delta'] of steps) {
        setTimeout(() => {
          if (kind === 'delta') text += piece;
          onEvent({ kind, text: piece });
        }, at);
      }
      const end = Math.max(0, ...steps.map(([at]) => at)) + 1;
      setTimeout(() => (fail === undefined ? resolve(text) : reject(fail)), end);
    });
    return { id: 1, done };
  };
}

/** A stream that the test ends by hand. */
export function heldStream() {
  let onEvent: OnEvent = () => {};
  let resolve!: (text: string) => void;
  let reject!: (error: unknown) => void;
  const done = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return {
    open: (_b: string, _k: string, _m: string, _p: string, handler: OnEvent): ChatStream => {
      onEvent = handler;
      return { id: 1, done };
    },
    send: (text: string) => onEvent({ kind: 'delta', text }),
    resolve,
    reject,
  };
}
