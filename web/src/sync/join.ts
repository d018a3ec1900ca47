// The join of a sync folder, once per page and per folder: this device writes what it owes the
// store (what it changed since it last wrote there, or on a first meeting what the store lacks,
// a carried-in older library included), then reads and applies the merged records.

import type { DatasetRead, OpIn } from '../shell/commandTypes';
import type { Settings } from '../shell/settings.svelte';
import { localStamp } from '../library/libraryStore.svelte';
import type { ReadApplier } from './applyRead';
import { runInSlices } from '../shell/slices';
import type { FolderState } from './folderState';
import { joinOpsInSlices, sinceOpsInSlices } from './joinPlan';
import type { KeptBase } from './keptBase';
import { applyOps, diffRecordsInSlices, emptyRecords, libraryDataset, libraryToRecords, mergeLibraryTexts } from './records';
import type { SyncApi, SyncLibrary } from './syncApi';
import type { TextRecords } from './textRecords';

/** Store files of the older three-way sync, carried in once and then removed. */
export const LEGACY_BASE_FILE = 'library.base.jsonl';
export const LEGACY_GH_SHA_FILE = 'library.gh-sha.txt';
export const JOIN_SNAPSHOT = '동기화 합류 전 ';

export interface JoinHost {
  api: SyncApi;
  library: SyncLibrary;
  settings: { s: Settings };
  folder: FolderState;
  records: TextRecords;
  kept: KeptBase;
  applier: ReadApplier;
  now: () => number;
  /** The join wrote: what it wrote goes up now, not with the next edit. */
  wrote: () => void;
}

/**
 * Whether the store holds what this library last synced: its own log, or the log of an id the
 * data folder held before it moved to another machine.
 */
const holdsOwnHistory = (read: DatasetRead): boolean => read.own || (read.prev ?? []).some((id) => read.files.includes(`${id}.jsonl`));

/** A write of the join: what it wrote is no longer owed by the library file. */
async function writeJoin(host: JoinHost, root: string, ops: OpIn[]): Promise<void> {
  const since = host.kept.flushing();
  await host.api.tavsyncWrite(root, libraryDataset, ops);
  void host.kept.wrote(ops, since);
}

/** What a join answers when it was asked to wait for the transports before a first meeting. */
export const MEET_LATER = Symbol('meet later');

/**
 * Joins the store of `root`: writes what this device owes it, then reads and applies. With
 * `meetLater`, a store that holds none of this device's history is left as it is: a first
 * meeting waits for what the transports bring.
 */
export async function joinStore(host: JoinHost, root: string, meetLater = false): Promise<void | typeof MEET_LATER> {
  const start = host.folder.joinStart ?? { version: host.library.version, records: host.records.of(host.library.text()) };
  const locked = host.library.libraryLocked !== null;
  const first = await host.api.tavsyncRead(root, libraryDataset);
  if (meetLater && !holdsOwnHistory(first)) return MEET_LATER;
  let ops: OpIn[] = [];
  let read = first;
  if (holdsOwnHistory(first)) {
    // What it wrote last (carried from the folder left, or kept by a run whose write did not land).
    const since = host.folder.carried ?? (await host.kept.lastRun());
    if (since) ops = await runInSlices(sinceOpsInSlices(first.records, since, host.records.of(host.library.text())));
    if (ops.length > 0) {
      await writeJoin(host, root, ops);
      read = await host.api.tavsyncRead(root, libraryDataset);
    }
  } else {
    let local = host.library.text();
    let base = await host.api.storeRead(LEGACY_BASE_FILE);
    const legacy = host.settings.s.sync;
    if (legacy.mode === 'file' && legacy.filePath.trim() !== '') {
      try {
        const path = await host.api.resolveLibraryPath(legacy.filePath);
        if ((await host.api.fileStat(path)).exists) {
          const fileText = await host.api.fileRead(path);
          local = base ? mergeLibraryTexts(base, local, fileText) : fileText;
          base = fileText;
        }
      } catch (e) {
        console.warn('old library file unreadable', e);
      }
    }
    const localRecords = await host.records.inSlices(local);
    const hasLogs = first.files.length > 0;
    const planted = host.library.plantedBuiltIn?.bind(host.library);
    if (hasLogs && base) ops = host.library.seeded || locked ? [] : await runInSlices(diffRecordsInSlices(libraryToRecords(base), localRecords));
    else if (hasLogs) {
      const since = locked ? undefined : (host.folder.carried ?? (await host.kept.lastRun()));
      ops = await runInSlices(joinOpsInSlices(first.records, localRecords, since, planted));
    } else ops = await runInSlices(diffRecordsInSlices(emptyRecords(), localRecords));
    if (hasLogs && !host.library.seeded && ops.length > 0) host.library.snapshot(JOIN_SNAPSHOT + localStamp(new Date(host.now())));
    await writeJoin(host, root, ops);
    if (legacy.mode !== 'none') host.settings.s.sync = { ...legacy, mode: 'none' };
    await host.api.storeDelete(LEGACY_BASE_FILE);
    await host.api.storeDelete(LEGACY_GH_SHA_FILE);
    read = await host.api.tavsyncRead(root, libraryDataset);
  }
  // What the join wrote is the store's now: an edit made after it (an undo) is laid over it.
  await host.applier.applyJoin(read, ops.length > 0 ? { ...start, records: applyOps(start.records, ops) } : start);
  host.folder.joinStart = undefined;
  host.folder.carried = undefined;
  // What the join wrote goes up now, not with the next edit.
  if (ops.length > 0) host.wrote();
}
