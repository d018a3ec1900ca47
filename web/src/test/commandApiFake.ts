// Test-only stand-ins for the native door. vi.mock stays in each test file (vitest hoists it per
// file); the file hands its fake to these factories:
//   const api = await vi.hoisted(async () => (await import('…/commandApiFake')).fakeCommandApi({ ytSearch: vi.fn() }));
//   vi.mock('…/commandApi', () => import('…/commandApiFake').then((m) => m.commandApiModule(api)));
import { vi } from 'vitest';

/** The commands a test names, plus a store that holds nothing. */
export function fakeCommandApi<T extends object>(commands: T) {
  return {
    storeRead: vi.fn(async () => null),
    storeWrite: vi.fn(async () => null),
    ...commands,
  };
}

/** The commandApi module as a page outside the app sees it, with `api` as the door. */
export function commandApiModule(api: object) {
  return {
    commandApi: api,
    inApp: false,
    openExternal: vi.fn(),
    copyText: vi.fn(async () => {}),
    callCommand: vi.fn(),
    onNativeEvent: vi.fn(() => () => {}),
    chooseOpenPath: vi.fn(async () => undefined),
    chooseSavePath: vi.fn(async () => undefined),
    setNativeWindowTitle: vi.fn(async () => {}),
  };
}

/** A promise whose settling the test decides. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
