// A change of the sync folder, as one step of the folder left: the pending edits go to the old
// folder (unless it stopped answering: then the new folder's join writes them), the stream
// stops before the move and opens on the new folder before anything else of it runs.

import type { Settings } from '../shell/settings.svelte';
import type { LiveStream } from './liveStream';
import { libraryDataset } from './records';
import type { SyncApi } from './syncApi';
import type { SyncStatus } from './syncStatus.svelte';

export interface FolderChangeHost {
  api: Pick<SyncApi, 'tavsyncAdopt'>;
  status: SyncStatus;
  settings: { s: Settings };
  stream: LiveStream;
  /** Writes the pending edits to `root`. */
  flush: (root: string) => Promise<unknown>;
  /** The folder changed: what was known of the old one is now owed to the new one. */
  moved: () => void;
}

/**
 * Moves the dataset from `from` to `next`; answers false when they are the same folder. A
 * failed move throws, with the settings, the controller and the stream as they were.
 */
export async function changeFolder(host: FolderChangeHost, from: string, next: string, stalled: boolean): Promise<boolean> {
  if (!stalled) await host.flush(from);
  if (from.trim() === next.trim()) return false;
  const streaming = host.status.relayLive;
  if (streaming) await host.stream.close();
  try {
    await host.api.tavsyncAdopt(from, next, libraryDataset);
  } catch (e) {
    if (streaming) await host.stream.open(from);
    throw e;
  }
  host.settings.s.tavroRoot = next.trim();
  host.moved();
  if (streaming) await host.stream.open(host.settings.s.tavroRoot);
  return true;
}
