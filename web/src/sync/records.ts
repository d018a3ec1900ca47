// The library as sync records and back. Every library node is one record keyed by its id, its
// other members the record's fields; the root folder's sort mode lives in the record "@root".
// Pure and total: lines that cannot be read are passed over, nothing throws.

import type { OpIn } from '../shell/commandTypes';
import { HEADER_FIELDS, nodeFieldsAsRead } from '../library/format';
import { SLICE_ITEMS, runAtOnce } from '../shell/slices';

/** The dataset that holds the library in the sync root. */
export const libraryDataset = 'apps/kvl/library';

/** The record of library-level fields (only `rootSort`); never a node id. */
export const ROOT_KEY = '@root';

export type Fields = Record<string, unknown>;
/** Record key -> fields. */
export type RecordMap = Map<string, Fields>;
/** The records object of a dataset read: record key -> fields. */
export type RecordsObject = Record<string, Fields>;
/** Records either way. */
export type Records = RecordMap | RecordsObject;

type Obj = Record<string, unknown>;

const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const has = (o: object, key: string): boolean => Object.hasOwn(o, key);

export function emptyRecords(): RecordMap {
  return new Map();
}

function entriesOf(records: Records): Iterable<[string, Fields]> {
  return records instanceof Map ? records : Object.entries(records);
}

function keysOf(records: Records): Iterable<string> {
  return records instanceof Map ? records.keys() : Object.keys(records);
}

function recordOf(records: Records, key: string): Fields | undefined {
  if (records instanceof Map) return records.get(key);
  return has(records, key) ? records[key] : undefined;
}

/** A records object (as the store answers it) as a record map. */
export function toRecordMap(records: Records): RecordMap {
  return records instanceof Map ? records : new Map(Object.entries(records));
}

export function recordCount(records: Records): number {
  return records instanceof Map ? records.size : Object.keys(records).length;
}

function emptyFields(): Fields {
  return Object.create(null) as Fields;
}

/** Keys in UTF-16 code unit order (byte order for the ASCII ids that occur). */
const sorted = (keys: Iterable<string>): string[] => [...keys].sort();

/** Comparison text of a value: member order never matters, absent ("∅") differs from null. */
export function stableJson(value?: unknown): string {
  if (value === undefined) return '∅';
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  if (Array.isArray(value)) return '[' + value.map((v) => stableJson(v)).join(',') + ']';
  const parts: string[] = [];
  for (const key of sorted(Object.keys(value))) {
    const v = (value as Obj)[key];
    if (v !== undefined) parts.push(JSON.stringify(key) + ':' + stableJson(v));
  }
  return '{' + parts.join(',') + '}';
}

// Primitives compare without building texts: the diff of a whole library runs on every flush.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  return stableJson(a) === stableJson(b);
}

/** Each non-empty trimmed line parsed to an object; other lines are passed over (the older merge). */
function* objectLines(text: string): Generator<Obj> {
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    let v: unknown;
    try {
      v = JSON.parse(line);
    } catch {
      continue;
    }
    if (isObject(v)) yield v;
  }
}

/** What one library line stands for: a node's record, a header (with its root sort), or nothing. */
type LineRecord = { id: string; fields: Fields } | { rootSort: unknown } | null;

function readLine(line: string): LineRecord {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  if (v.t === 'lib') return { rootSort: v.rootSort };
  if (typeof v.t === 'string') return null;
  const id = v.id;
  if (typeof id !== 'string' || id === '' || id === ROOT_KEY) return null;
  const fields = emptyFields();
  for (const key of Object.keys(v)) if (key !== 'id') fields[key] = v[key];
  return { id, fields };
}

// Lines read before and what they gave. A flush turns the whole library into records
// although one line changed: unchanged lines are not parsed again, and their records are the
// very objects handed out before, which `diffRecords` then passes over at once. Records handed
// out are shared this way and never changed.
const lineCache = new Map<string, LineRecord>();

/** Library text -> records: one per node line, plus "@root" when a header names a root sort. */
export function libraryToRecords(text: string): RecordMap {
  return runAtOnce(libraryToRecordsInSlices(text));
}

/** `libraryToRecords`, yielding between slices of lines. */
export function* libraryToRecordsInSlices(text: string): Generator<void, RecordMap> {
  const out = emptyRecords();
  const lines = text.split('\n');
  // Lines long gone are dropped once the cache holds more than twice a library's worth.
  if (lineCache.size > 2 * lines.length + 1000) lineCache.clear();
  let n = 0;
  for (const raw of lines) {
    if (++n % SLICE_ITEMS === 0) yield;
    const line = raw.trim();
    if (line === '') continue;
    let got = lineCache.get(line);
    if (got === undefined) {
      got = readLine(line);
      lineCache.set(line, got);
    }
    if (got === null) continue;
    if ('id' in got) {
      out.set(got.id, got.fields);
    } else if (typeof got.rootSort === 'string') {
      const root = emptyFields();
      root.rootSort = got.rootSort;
      out.set(ROOT_KEY, root);
    }
  }
  return out;
}

/** Merged records -> library text: header, then one line per record sorted by id. */
export function recordsToLibrary(records: Records): string {
  return runAtOnce(recordsToLibraryInSlices(records));
}

/** `recordsToLibrary`, yielding between slices of records. */
export function* recordsToLibraryInSlices(records: Records): Generator<void, string> {
  const header: Obj = { ...HEADER_FIELDS };
  const root = recordOf(records, ROOT_KEY);
  if (isObject(root) && typeof root.rootSort === 'string') header.rootSort = root.rootSort;
  let out = JSON.stringify(header) + '\n';
  let n = 0;
  for (const key of sorted(keysOf(records))) {
    if (++n % SLICE_ITEMS === 0) yield;
    if (key === ROOT_KEY) continue;
    const fields = recordOf(records, key);
    const id = '{"id":' + JSON.stringify(key);
    if (!isObject(fields)) {
      out += id + '}\n';
    } else if (!has(fields, 'id')) {
      const rest = JSON.stringify(fields);
      out += id + (rest === '{}' ? '}' : ',' + rest.slice(1)) + '\n';
    } else {
      // The key is the node's id: a field of that name would give the line a second id.
      let line = id;
      for (const name of Object.keys(fields)) {
        if (name !== 'id' && fields[name] !== undefined) line += ',' + JSON.stringify(name) + ':' + JSON.stringify(fields[name]);
      }
      out += line + '}\n';
    }
  }
  return out;
}

/** The field operations of one record present in the new map, by field name. */
function fieldOps(r: string, before: Fields | undefined, after: Fields): OpIn[] {
  const changed: string[] = [];
  if (before) {
    for (const f of Object.keys(before)) {
      const a = before[f];
      if (a === undefined) continue;
      const b = has(after, f) ? after[f] : undefined;
      if (b === undefined || !sameValue(a, b)) changed.push(f);
    }
  }
  for (const f of Object.keys(after)) {
    if ((!before || !has(before, f) || before[f] === undefined) && after[f] !== undefined) changed.push(f);
  }
  return sorted(changed).map((f) => ({ r, f, v: has(after, f) && after[f] !== undefined ? after[f] : null }));
}

const byKey = (a: [string, OpIn[]], b: [string, OpIn[]]): number => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);

/** The operations that turn `prev` into `next`: record by record in key order, fields in name order. */
export function diffRecords(prev: RecordMap, next: RecordMap): OpIn[] {
  return runAtOnce(diffRecordsInSlices(prev, next));
}

/** `diffRecords`, yielding between slices of records. */
export function* diffRecordsInSlices(prev: RecordMap, next: RecordMap): Generator<void, OpIn[]> {
  // Only changed records are sorted: a flush compares whole libraries that differ in a line.
  const changed: [string, OpIn[]][] = [];
  let n = 0;
  for (const [r, before] of prev) {
    if (++n % SLICE_ITEMS === 0) yield;
    const after = next.get(r);
    if (after !== undefined) {
      if (before === after) continue;
      const ops = fieldOps(r, before, after);
      if (ops.length > 0) changed.push([r, ops]);
    } else if (r === ROOT_KEY) {
      // Library-level fields are cleared one by one, never removed as a record.
      changed.push([r, Object.keys(before).map((f) => ({ r, f, v: null }))]);
    } else {
      changed.push([r, [{ r, v: null }]]);
    }
  }
  for (const [r, after] of next) {
    if (++n % SLICE_ITEMS === 0) yield;
    if (!prev.has(r)) changed.push([r, fieldOps(r, undefined, after)]);
  }
  return changed.sort(byKey).flatMap(([, ops]) => ops);
}

/** A record's fields as the library reads them: a node's as written back, "@root" its root sort. */
function fieldsAsRead(key: string, fields: unknown): Fields {
  const out = emptyFields();
  if (!isObject(fields)) return out;
  if (key === ROOT_KEY) {
    if (typeof fields.rootSort === 'string' && fields.rootSort !== 'manual') out.rootSort = fields.rootSort;
    return out;
  }
  const node = nodeFieldsAsRead(key, fields);
  if (node) return Object.assign(out, node);
  // Not a node: the library drops it, and the store's view leaves a null field out.
  for (const f of Object.keys(fields)) if (fields[f] !== null && fields[f] !== undefined) out[f] = fields[f];
  return out;
}

/**
 * `diffRecords` less the field operations that change nothing the library reads: of a record in
 * both maps, a field that is null on one side and missing on the other, or empty where the
 * writer leaves it out, is the same field. What a base of the log owes against a library file.
 */
export function diffAsRead(prev: RecordMap, next: RecordMap): OpIn[] {
  return runAtOnce(diffAsReadInSlices(prev, next));
}

/** `diffAsRead`, yielding between slices of records. */
export function* diffAsReadInSlices(prev: RecordMap, next: RecordMap): Generator<void, OpIn[]> {
  const ops = yield* diffRecordsInSlices(prev, next);
  const read = new Map<string, [Fields, Fields]>();
  const out: OpIn[] = [];
  let n = 0;
  for (const op of ops) {
    if (++n % SLICE_ITEMS === 0) yield;
    const before = prev.get(op.r);
    const after = next.get(op.r);
    // A record one side lacks is written whole; "@root" alone is never removed as a record.
    if (typeof op.f !== 'string' || (op.r !== ROOT_KEY && (before === undefined || after === undefined))) {
      out.push(op);
      continue;
    }
    let pair = read.get(op.r);
    if (!pair) read.set(op.r, (pair = [fieldsAsRead(op.r, before), fieldsAsRead(op.r, after)]));
    if (stableJson(pair[0][op.f]) !== stableJson(pair[1][op.f])) out.push(op);
  }
  return out;
}

/** Whether `records` hold what `op` sets, as the library reads them. */
export function holdsOp(records: Records, op: OpIn): boolean {
  const had = recordOf(records, op.r);
  // A field set, even to null, makes the record: records that lack it do not hold that.
  if (had === undefined && typeof op.f === 'string' && op.r !== ROOT_KEY) return false;
  const one: RecordMap = had === undefined ? emptyRecords() : new Map([[op.r, had]]);
  return diffAsRead(one, applyOps(one, [op])).length === 0;
}

/**
 * The records of `store` whose fields differ from those of `applied`, by key, with the store's
 * fields; a null field is a cleared one. Null when the store adds or removes a record, changes
 * the library-level record or holds what is not a record: only a whole load takes those.
 */
export function changedRecords(applied: RecordMap, store: Records): Map<string, Fields> | null {
  return runAtOnce(changedRecordsInSlices(applied, store));
}

/** `changedRecords`, yielding between slices of records. */
export function* changedRecordsInSlices(applied: RecordMap, store: Records): Generator<void, Map<string, Fields> | null> {
  const out = new Map<string, Fields>();
  let matched = 0;
  for (const [key, fields] of entriesOf(store)) {
    if (++matched % SLICE_ITEMS === 0) yield;
    const held = applied.get(key);
    if (held === undefined || !isObject(fields)) return null;
    if (held === fields || sameFields(held, fields)) continue;
    if (key === ROOT_KEY) return null;
    out.set(key, fields);
  }
  return matched === applied.size ? out : null;
}

function sameFields(held: Fields, store: Fields): boolean {
  for (const f of Object.keys(held)) {
    const v = held[f];
    if (v === undefined || v === null) continue;
    if (!has(store, f) || !sameValue(v, store[f])) return false;
  }
  for (const f of Object.keys(store)) {
    const v = store[f];
    if (v !== null && v !== undefined && (!has(held, f) || held[f] === undefined || held[f] === null)) return false;
  }
  return true;
}

/** Field operations for the local records the store lacks (never "@root"). */
export function missingRecordOps(store: Records, local: RecordMap): OpIn[] {
  return runAtOnce(missingRecordOpsInSlices(store, local));
}

/** `missingRecordOps`, yielding between slices of records. */
export function* missingRecordOpsInSlices(store: Records, local: RecordMap): Generator<void, OpIn[]> {
  const kept = emptyRecords();
  for (const [key, fields] of local) {
    if (key !== ROOT_KEY && recordOf(store, key) === undefined) kept.set(key, fields);
  }
  return yield* diffRecordsInSlices(emptyRecords(), kept);
}

/** Applies operations to a copy of `records`, as the store's merged view would show them. */
export function applyOps(records: Records, ops: readonly OpIn[]): RecordMap {
  const out = new Map(entriesOf(records));
  for (const op of ops) {
    if (typeof op.f !== 'string') {
      out.delete(op.r);
      continue;
    }
    const fields = emptyFields();
    const had = out.get(op.r);
    if (had) Object.assign(fields, had);
    if (op.v === null) delete fields[op.f];
    else fields[op.f] = op.v;
    out.set(op.r, fields);
  }
  return out;
}

// ---- the three-way merge of whole library texts, kept to carry an older library in once ----

export interface LibraryItems {
  header: Obj | undefined;
  items: Map<string, Obj>;
}

export function readLibraryItems(text?: string | null): LibraryItems {
  let header: Obj | undefined;
  const items = new Map<string, Obj>();
  for (const line of objectLines(text ?? '')) {
    if (line.t === 'lib') header = line;
    else if (typeof line.t === 'string') continue;
    else if (typeof line.id === 'string') items.set(line.id, line);
  }
  return { header, items };
}

/** Field by field: a side that kept the base value gives way; where both changed, local wins. */
export function mergeItemFields(base: Obj | undefined, local: Obj, remote: Obj): Obj {
  const names = new Set<string>(Object.keys(local));
  for (const k of Object.keys(remote)) names.add(k);
  if (base) for (const k of Object.keys(base)) names.add(k);
  const out: Obj = {};
  const field = (o: Obj | undefined, k: string): unknown => (o && has(o, k) ? o[k] : undefined);
  for (const k of names) {
    const b = stableJson(field(base, k));
    const l = field(local, k);
    const r = field(remote, k);
    const ls = stableJson(l);
    const rs = stableJson(r);
    const v = ls === rs ? l : ls === b ? r : rs === b ? l : l;
    if (v !== undefined) Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

export function mergeLibraryTexts(base: string | null | undefined, local: string, remote: string): string {
  const B = readLibraryItems(base);
  const L = readLibraryItems(local);
  const R = readLibraryItems(remote);
  const ids = new Set<string>([...B.items.keys(), ...L.items.keys(), ...R.items.keys()]);
  const kept: [string, Obj][] = [];
  for (const id of ids) {
    const b = B.items.get(id);
    const l = L.items.get(id);
    const r = R.items.get(id);
    const bs = stableJson(b);
    const ls = stableJson(l);
    const rs = stableJson(r);
    let v: Obj | undefined;
    if (ls === rs) v = l;
    else if (ls === bs) v = r;
    else if (rs === bs) v = l;
    else if (l && r) v = mergeItemFields(b, l, r);
    else v = l ?? r;
    if (v) kept.push([id, v]);
  }
  kept.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const header =
    L.header && R.header ? mergeItemFields(B.header, L.header, R.header) : (L.header ?? R.header ?? { ...HEADER_FIELDS });
  return [header, ...kept.map(([, v]) => v)].map((o) => JSON.stringify(o)).join('\n') + '\n';
}
