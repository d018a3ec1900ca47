// Pages on devices of the in-memory sync store, for controller tests: each a library store and a
// sync controller over the device's files, its library loaded and the calls so far forgotten.
import { vi } from 'vitest';
import { serializeLibrary, type LibraryNode } from '../library/format';
import { LibraryStore } from '../library/libraryStore.svelte';
import { defaultSettings, type Settings } from '../shell/settingsDefaults';
import { SyncClient, type SyncApi, type SyncHost } from '../sync/syncClient.svelte';
import type { ModelDevice } from './syncStoreModel';

export const clip = (id: string, name = id): LibraryNode => ({ kind: 'clip', id, videoId: `v${id}`.padEnd(11, 'x'), name, url: '' });
export const libText = (...nodes: LibraryNode[]) => serializeLibrary({ nodes, sortModes: {} }, new Map());
export const names = (l: LibraryStore) => l.nodes.map((n) => n.name).sort();

export interface SyncDevice<C extends SyncClient = SyncClient> {
  d: ModelDevice;
  library: LibraryStore;
  settings: { s: Settings };
  client: C;
}

/** A new page on device `d`; `host` adds to or replaces what the controller is given. */
export async function openSyncDevice<C extends SyncClient = SyncClient>(
  d: ModelDevice,
  now: () => number,
  settings: Partial<Settings> = {},
  host: Partial<SyncHost> = {},
  Client: new (host: SyncHost) => C = SyncClient as new (host: SyncHost) => C,
): Promise<SyncDevice<C>> {
  const library = new LibraryStore(d.api as never, now);
  const s = { s: { ...defaultSettings(), ...settings } };
  const client = new Client({ api: d.api as SyncApi, library, settings: s, enabled: () => true, now, ...host });
  await library.load();
  client.libraryLoaded();
  d.calls.length = 0;
  return { d, library, settings: s, client };
}

/** Fake timers, and record ids that count up from 1, so that a run is the same every time. */
export function useFakeTimersAndIds(): void {
  vi.useFakeTimers();
  let id = 0;
  vi.spyOn(crypto, 'randomUUID').mockImplementation(() => `00000000-0000-4000-8000-${String(++id).padStart(12, '0')}` as `${string}-${string}-${string}-${string}-${string}`);
}

export function restoreTimersAndIds(): void {
  vi.useRealTimers();
  vi.restoreAllMocks();
}
