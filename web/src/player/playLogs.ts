// The three bounded playback logs. Every append is a read-append-cut-write of a whole store
// file; all of them go through one queue so two appends never read the same old text.
import { commandApi } from '../shell/commandApi';

export interface LogFile {
  name: string;
  keep: number;
  indent: number; // 0: compact
}

export const PLAY_DIAG: LogFile = { name: 'play-diag.json', keep: 400, indent: 0 };
export const PAUSE_LOG: LogFile = { name: 'pause-log.json', keep: 50, indent: 1 };
export const TRACK_LOG: LogFile = { name: 'track-log.json', keep: 150, indent: 1 };

let queue: Promise<void> = Promise.resolve();

async function appendNow(file: LogFile, records: readonly object[]): Promise<void> {
  let list: unknown[] = [];
  try {
    const parsed: unknown = JSON.parse((await commandApi.storeRead(file.name)) ?? '[]');
    if (Array.isArray(parsed)) list = parsed;
  } catch {
    // A missing or damaged log starts again empty.
  }
  list.push(...records);
  const kept = list.slice(-file.keep);
  await commandApi.storeWrite(file.name, file.indent ? JSON.stringify(kept, null, file.indent) : JSON.stringify(kept));
}

/** Queues an append; the returned promise settles when it is written (or failed). */
export function appendLog(file: LogFile, records: readonly object[]): Promise<void> {
  if (records.length === 0) return queue;
  queue = queue.then(() => appendNow(file, records)).catch(() => {});
  return queue;
}

/** The time of a record: ISO 8601 in UTC with milliseconds. */
export function stamp(now: number = Date.now()): string {
  return new Date(now).toISOString();
}

interface ConnectionLike {
  type?: string;
  effectiveType?: string;
  downlink?: number;
  rtt?: number;
}

/** The browser's view of the network, when it offers one (WebKitGTK does not). */
export function netInfo(): { type?: string; eff?: string; dl?: number; rtt?: number } | undefined {
  const c = (typeof navigator !== 'undefined' ? (navigator as unknown as { connection?: ConnectionLike }).connection : undefined) ?? undefined;
  if (!c) return undefined;
  return { type: c.type, eff: c.effectiveType, dl: c.downlink, rtt: c.rtt };
}
