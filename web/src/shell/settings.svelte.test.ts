// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The store files, faked in one place.
const files = vi.hoisted(() => {
  const data = new Map<string, string>();
  const writes: { name: string; text: string; at: number }[] = [];
  return {
    data,
    writes,
    readError: undefined as string | undefined,
    writeError: undefined as string | undefined,
  };
});

vi.mock('./commandApi', () => ({
  commandApi: {
    storeRead: vi.fn(async (name: string) => {
      if (files.readError) throw files.readError;
      return files.data.get(name) ?? null;
    }),
    storeWrite: vi.fn(async (name: string, text: string) => {
      if (files.writeError) throw files.writeError;
      files.writes.push({ name, text, at: Date.now() });
      files.data.set(name, text);
      return null;
    }),
  },
}));

import { DEFAULT_MIGRATED, defaultSettings } from './settingsDefaults';
import { SettingsStore } from './settings.svelte';

let store: SettingsStore;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  files.data.clear();
  files.writes.length = 0;
  files.readError = undefined;
  files.writeError = undefined;
  store = new SettingsStore();
});

afterEach(() => {
  store.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settingsWrites = () => files.writes.filter((w) => w.name === 'settings.json');

describe('settingsStore.load', () => {
  it('starts from the defaults and writes settings.json 400 ms after a first start', async () => {
    await store.load();
    expect(store.loaded).toBe(true);
    expect(plain(store.s)).toEqual(defaultSettings());
    expect(store.s.migrated).toEqual([...DEFAULT_MIGRATED]);
    await vi.advanceTimersByTimeAsync(399);
    expect(settingsWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(settingsWrites()).toHaveLength(1);
    expect(JSON.parse(settingsWrites()[0].text)).toEqual(defaultSettings());
  });

  it('loads a saved file over the defaults and writes back migrated, unknown keys kept', async () => {
    files.data.set('settings.json', JSON.stringify({ volume: 12, autoScrollLevel: 7, extra: [1, 2] }));
    await store.load();
    expect(store.s.volume).toBe(12);
    expect(store.s.autoScrollLevel).toBe(14);
    await vi.advanceTimersByTimeAsync(400);
    const saved = JSON.parse(settingsWrites()[0].text);
    expect(saved).toMatchObject({ volume: 12, autoScrollLevel: 14, extra: [1, 2], theme: 'system' });
    expect(saved.migrated).toContain('autoscroll-0-20');
    expect(saved.migrated).not.toContain('qs-keys-1');
  });

  const keptCopies = () => [...files.data.keys()].filter((n) => /^settings\.bad-19700101T001640Z-[a-z0-9]+\.json$/.test(n));

  it('keeps a corrupt file aside before saving the defaults over it, and says so once', async () => {
    files.data.set('settings.json', '{"volume": 12,');
    await store.load();
    const [kept] = keptCopies();
    expect(files.data.get(kept)).toBe('{"volume": 12,');
    expect(plain(store.s)).toEqual(defaultSettings());
    expect(store.loadProblem).toContain(kept);
    expect(store.takeLoadProblem()).not.toBe('');
    expect(store.takeLoadProblem()).toBe('');
    await vi.advanceTimersByTimeAsync(400);
    expect(JSON.parse(files.data.get('settings.json')!)).toEqual(defaultSettings());
    expect(files.writes.map((w) => w.name)).toEqual([kept, 'settings.json']);
  });

  it('keeps a second corrupt file beside the first kept copy, not over it', async () => {
    files.data.set('settings.json', '{"first": ');
    await store.load();
    store.dispose();
    files.data.set('settings.json', '{"second": ');
    store = new SettingsStore();
    await store.load();
    const texts = keptCopies().map((n) => files.data.get(n));
    expect(texts.sort()).toEqual(['{"first": ', '{"second": ']);
  });

  it.each([
    ['a file that cannot be read', 'stream did not contain valid UTF-8 (os error 22)', undefined],
    ['a corrupt file that cannot be kept aside', undefined, 'No space left on device (os error 28)'],
  ])('never writes over %s', async (_label, readError, writeError) => {
    files.data.set('settings.json', '{broken');
    files.readError = readError;
    files.writeError = writeError;
    await store.load();
    expect(store.loaded).toBe(true);
    expect(store.loadProblem).not.toBe('');
    store.s.volume = 1;
    flushSync();
    await vi.advanceTimersByTimeAsync(1000);
    store.flush();
    expect(files.data.get('settings.json')).toBe('{broken');
  });

  it('treats an empty file as none', async () => {
    files.data.set('settings.json', '');
    await store.load();
    expect(store.loadProblem).toBe('');
    expect(keptCopies()).toEqual([]);
  });
});

describe('settingsStore saving', () => {
  beforeEach(async () => {
    await store.load();
    await vi.advanceTimersByTimeAsync(400);
    files.writes.length = 0;
  });

  it('debounces changes into one write 400 ms after the last', async () => {
    const start = Date.now();
    for (const volume of [10, 20, 30]) {
      store.s.volume = volume;
      flushSync();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(settingsWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(settingsWrites()).toHaveLength(1);
    expect(settingsWrites()[0].at - start).toBe(600);
    expect(JSON.parse(settingsWrites()[0].text).volume).toBe(30);
  });

  it('sees changes deep inside nested settings', async () => {
    store.s.treadmill.scale.phone = 3;
    flushSync();
    await vi.advanceTimersByTimeAsync(400);
    expect(JSON.parse(settingsWrites()[0].text).treadmill.scale.phone).toBe(3);
  });

  it('flushes a pending save at once and nothing otherwise', async () => {
    store.flush();
    expect(settingsWrites()).toHaveLength(0);
    store.s.theme = 'dark';
    flushSync();
    store.flush();
    expect(settingsWrites()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(settingsWrites()).toHaveLength(1);
  });

  it('writes a pending save when the page is hidden', () => {
    store.s.palette = 'nord';
    flushSync();
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(settingsWrites()).toHaveLength(1);
    expect(JSON.parse(settingsWrites()[0].text).palette).toBe('nord');
  });

  it('does not report a failed write; the next change writes again', async () => {
    files.writeError = 'disk full';
    store.s.volume = 5;
    flushSync();
    await vi.advanceTimersByTimeAsync(400);
    files.writeError = undefined;
    store.s.volume = 6;
    flushSync();
    await vi.advanceTimersByTimeAsync(400);
    expect(JSON.parse(settingsWrites()[0].text).volume).toBe(6);
  });
});

describe('rememberPrompt', () => {
  it('keeps one entry per repeated text and at most thirty', async () => {
    await store.load();
    store.rememberPrompt('p', 'same');
    store.rememberPrompt('p', 'same');
    expect(store.s.promptHistory.p).toEqual([{ at: 1_000_000, prompt: 'same' }]);
    for (let i = 0; i < 30; i++) store.rememberPrompt('p', `text ${i}`);
    const list = store.s.promptHistory.p;
    expect(list).toHaveLength(30);
    expect(list[0].prompt).toBe('text 29');
    expect(list.some((e) => e.prompt === 'same')).toBe(false);
  });
});

function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

describe('migrateOnce', () => {
  it.each([
    ['runs a new migration and records it', [], undefined, 1, ['qs-keys-1']],
    ['leaves a migration pending when its feature cannot act yet', [], false, 1, []],
    ['skips a migration already done', ['qs-keys-1'], undefined, 0, ['qs-keys-1']],
  ])('%s', async (_label, before, answer, runs, after) => {
    await store.load();
    store.s.migrated = [...before];
    const run = vi.fn(() => answer as boolean | undefined);
    store.migrateOnce('qs-keys-1', run);
    expect(run).toHaveBeenCalledTimes(runs);
    expect(store.s.migrated).toEqual(after);
  });
});
