// What a join writes and what it loads, as pure functions of the records involved.

import { diffRecords, missingRecordOps, toRecordMap, type Fields, type RecordMap, type Records } from './records';
import type { OpIn } from '../shell/commandTypes';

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
  const ops = missingRecordOps(store, withoutUntouchedPlanted(local, planted));
  if (since) {
    const stored = toRecordMap(store);
    ops.push(...diffRecords(since, local).filter((op) => stored.has(op.r)));
  }
  return ops;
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
