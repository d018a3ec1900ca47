// What a join writes and what it loads, as pure functions of the records involved.

import { diffAsReadInSlices, diffRecords, diffRecordsInSlices, holdsOp, missingRecordOpsInSlices, recordsToLibraryInSlices, toRecordMap, type Fields, type RecordMap, type Records } from './records';
import type { OpIn } from '../shell/commandTypes';
import { SLICE_ITEMS, runAtOnce } from '../shell/slices';
import type { RunWork, TextRecords } from './textRecords';

export type PlantedListId = (fields: Fields) => string | null;

/**
 * The local records without the built-in playlists left as planted: once another device's log
 * is in the store, a device's untouched planted copies never go into it.
 */
export function withoutUntouchedPlanted(local: RecordMap, planted: PlantedListId | undefined): RecordMap {
  if (!planted) return local;
  return new Map([...local].filter(([, fields]) => planted(fields) === null));
}

/**
 * What a device without a log of its own writes on joining a store that holds other logs: the
 * local records the store lacks (planted copies as planted left out), and the local changes since
 * `since` (a join that did not end, or a start that never joined) of records the store holds.
 */
export function joinOps(store: Records, local: RecordMap, since: RecordMap | undefined, planted: PlantedListId | undefined): OpIn[] {
  return runAtOnce(joinOpsInSlices(store, local, since, planted));
}

/** `joinOps`, yielding between slices of records. */
export function* joinOpsInSlices(store: Records, local: RecordMap, since: RecordMap | undefined, planted: PlantedListId | undefined): Generator<void, OpIn[]> {
  const ops = yield* missingRecordOpsInSlices(store, withoutUntouchedPlanted(local, planted));
  if (since) {
    const stored = toRecordMap(store);
    ops.push(...(yield* sinceOpsInSlices(store, since, local)).filter((op) => stored.has(op.r)));
  }
  return ops;
}

/**
 * What a library changed since `since`, what its log held then, as the library reads both; less
 * what the store already holds, which written again would stamp as new an edit made long ago.
 */
export function* sinceOpsInSlices(store: Records, since: RecordMap, local: RecordMap): Generator<void, OpIn[]> {
  const ops = yield* diffAsReadInSlices(since, local);
  const out: OpIn[] = [];
  let n = 0;
  for (const op of ops) {
    if (++n % SLICE_ITEMS === 0) yield;
    if (!holdsOp(store, op)) out.push(op);
  }
  return out;
}

/**
 * The store's records with the local edits made since `start` laid over them: a field edit of a
 * record the store lacks brings the whole record as the library holds it, not the field alone.
 */
export function overlayEdits(store: Records, start: RecordMap, now: RecordMap): RecordMap {
  const out = new Map(toRecordMap(store));
  for (const op of diffRecords(start, now)) {
    if (typeof op.f !== 'string') {
      out.delete(op.r);
      continue;
    }
    const had = out.get(op.r);
    if (had === undefined) {
      const whole = now.get(op.r);
      if (whole !== undefined) out.set(op.r, { ...whole });
      continue;
    }
    const fields: Fields = { ...had };
    if (op.v === null) delete fields[op.f];
    else fields[op.f] = op.v;
    out.set(op.r, fields);
  }
  return out;
}

/**
 * What the log holds of a library that took the store's view with `edits` laid over it: the
 * library's own records (as it writes them, a cleared field as null), each edited field or record
 * as the store holds it, and the `extra` records the load left out (so a flush removes them).
 * Taking the store's records as they came would make the next flush write every field the
 * library holds as null.
 */
export function heldByLog(library: RecordMap, store: Records, edits: readonly OpIn[], extra: readonly string[] = []): RecordMap {
  const out = new Map(library);
  const stored = toRecordMap(store);
  for (const op of edits) {
    const held = stored.get(op.r);
    if (held === undefined) {
      out.delete(op.r);
      continue;
    }
    const mine = out.get(op.r);
    if (typeof op.f !== 'string' || mine === undefined) {
      out.set(op.r, held);
      continue;
    }
    out.set(op.r, { ...mine, [op.f]: held[op.f] ?? null });
  }
  for (const k of extra) if (stored.has(k)) out.set(k, stored.get(k)!);
  return out;
}

/** Whether the store's records hold what the library's do; a null field is a cleared one. */
export function* sameRecordsInSlices(held: RecordMap, store: RecordMap): Generator<void, boolean> {
  for (const fields of store.values()) if (typeof fields !== 'object' || fields === null) return false;
  const ops = yield* diffRecordsInSlices(held, store);
  return ops.every((op) => typeof op.f === 'string' && op.v === null && (held.get(op.r)?.[op.f] ?? null) === null);
}

export const sameRecords = (held: RecordMap, store: RecordMap): boolean => runAtOnce(sameRecordsInSlices(held, store));

/** What a load uses of the library. */
export interface LoadTarget {
  readonly version: number;
  text(): string;
  loadText(text: string, changed: boolean): boolean;
  /** `loadText` between slices; null, with nothing loaded, when the library was edited meanwhile. */
  loadTextInSlices?(text: string, changed: boolean): Generator<void, boolean | null>;
}

/** The library was edited while a load was being made ready: nothing was loaded. */
export const EDITED: unique symbol = Symbol('edited');

/**
 * Loads `records` into the library unless it holds them already: compared, written as a text
 * and read by the library between slices, so the page draws meanwhile. Answers the library's
 * records once loaded (taken as the library was right after the load, whatever it does while
 * they are converted), null when the text made is not a library, EDITED when an edit came
 * before the load (nothing loaded).
 */
export async function loadRecords(
  library: LoadTarget,
  texts: TextRecords,
  records: Records,
  run: RunWork,
): Promise<RecordMap | null | typeof EDITED> {
  const version = library.version;
  const held = await texts.inSlices(library.text(), run);
  const same = await run(sameRecordsInSlices(held, toRecordMap(records)));
  if (library.version !== version) return EDITED;
  if (same) return held;
  const text = await run(recordsToLibraryInSlices(records));
  if (library.version !== version) return EDITED;
  const load = library.loadTextInSlices?.bind(library);
  // The library's text is taken in the slice that loads it.
  const loaded = load
    ? await run(
        (function* () {
          const done = yield* load(text, false);
          return done === true ? library.text() : done;
        })(),
      )
    : library.loadText(text, false) && library.text();
  if (loaded === null) return EDITED;
  if (loaded === false) return null;
  return texts.inSlices(loaded, run);
}
