// The commands the sync controller and its parts use.
import type { commandApi } from '../shell/commandApi';
import type { Settings } from '../shell/settings.svelte';
import type { Fields } from './records';

export type SyncApi = Pick<
  typeof commandApi,
  | 'tavsyncRead'
  | 'tavsyncWrite'
  | 'tavsyncSig'
  | 'tavsyncAdopt'
  | 'tavsyncGh'
  | 'relayRound'
  | 'relayStreamStart'
  | 'relayStreamStop'
  | 'storeRead'
  | 'storeWrite'
  | 'storeDelete'
  | 'resolveLibraryPath'
  | 'fileStat'
  | 'fileRead'
>;

/** What the controller uses of the library store. */
export interface SyncLibrary {
  text(): string;
  loadText(text: string, changed: boolean): boolean;
  readonly version: number;
  readonly seeded: boolean;
  /** Set when the library file could not be read: the library in memory is not the user's. */
  readonly libraryLocked: string | null;
  snapshot(name: string): unknown;
  /** Registers what is awaited before each save of the library file, and what is told after it. */
  guardSaves?(before: (text: string) => Promise<void>, saved?: (text: string) => void): void;
  /** The list id of a record that is a built-in playlist as planted; null otherwise. */
  plantedBuiltIn?(fields: Record<string, unknown>): string | null;
  /** Writes a pending library save at once. */
  flush(): Promise<void>;
  /**
   * Takes new field values of nodes it holds; answers their records as now held, or null
   * (nothing changed) when only a whole load can take them.
   */
  takeRecordChanges?(changes: ReadonlyMap<string, Fields>): Map<string, Fields> | null;
}

export interface SyncHost {
  api: SyncApi;
  library: SyncLibrary;
  settings: { s: Settings };
  /** Inside the application shell; a plain browser syncs nothing. */
  enabled: () => boolean;
  now?: () => number;
  visible?: () => boolean;
  /** A phone or tablet: the live stream runs only while the page is in front. */
  mobile?: () => boolean;
  /** Registers a handler of a native event. */
  listen?: (event: string, handler: (payload: unknown) => void) => unknown;
}
