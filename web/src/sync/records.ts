// The library as sync records and back. Every library node is one record keyed by its id, its
// other members the record's fields; the root folder's sort mode lives in the record "@root".
// Pure and total: lines that cannot be read are passed over, nothing throws.

import type { OpIn } from '../shell/commandTypes';
import { HEADER_FIELDS } from '../library/format';

/** The dataset that holds the library in the sync root. */
export const libraryDataset = 'apps/kvl/library';

/** The record of library-level fields (only `rootSort`); never a node id. */
export const ROOT_KEY = '@root';

export type Fields = Record<string, unknown>;
/** Record key -> fields. Built without a prototype, so any key is an own member. */
export type RecordMap = Record<string, Fields>;

type Obj = Record<string, unknown>;

const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const has = (o: object, key: string): boolean => Object.hasOwn(o, key);

export function emptyRecords(): RecordMap {
  return Object.create(null) as RecordMap;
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

/** Each non-empty trimmed line parsed to an object; other lines are passed over. */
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

/** Library text -> records: one per node line, plus "@root" when a header names a root sort. */
export function libraryToRecords(text: string): RecordMap {
  const out = emptyRecords();
  for (const line of objectLines(text)) {
    if (line.t === 'lib') {
      if (typeof line.rootSort === 'string') {
        const root = emptyFields();
        root.rootSort = line.rootSort;
        out[ROOT_KEY] = root;
      }
      continue;
    }
    if (typeof line.t === 'string') continue;
    const id = line.id;
    if (typeof id !== 'string' || id === '' || id === ROOT_KEY) continue;
    const fields = emptyFields();
    for (const key of Object.keys(line)) if (key !== 'id') fields[key] = line[key];
    out[id] = fields;
  }
  return out;
}

/** Merged records -> library text: header, then one line per record sorted by id. */
export function recordsToLibrary(records: RecordMap): string {
  const header: Obj = { ...HEADER_FIELDS };
  const root = has(records, ROOT_KEY) ? records[ROOT_KEY] : undefined;
  if (isObject(root) && typeof root.rootSort === 'string') header.rootSort = root.rootSort;
  let out = JSON.stringify(header) + '\n';
  for (const key of sorted(Object.keys(records))) {
    if (key === ROOT_KEY) continue;
    const fields = records[key];
    let line = '{"id":' + JSON.stringify(key);
    if (isObject(fields)) {
      for (const name of Object.keys(fields)) {
        // The key is the node's id: a field of that name would give the line a second id.
        if (name === 'id' || fields[name] === undefined) continue;
        line += ',' + JSON.stringify(name) + ':' + JSON.stringify(fields[name]);
      }
    }
    out += line + '}\n';
  }
  return out;
}

/** The operations that turn `prev` into `next`: record by record in key order, fields in name order. */
export function diffRecords(prev: RecordMap, next: RecordMap): OpIn[] {
  const ops: OpIn[] = [];
  const keys = new Set(Object.keys(prev));
  for (const k of Object.keys(next)) keys.add(k);
  for (const r of sorted(keys)) {
    const before = has(prev, r) ? prev[r] : undefined;
    if (has(next, r)) {
      const after = next[r];
      if (before === after) continue;
      const names = new Set(before ? Object.keys(before) : []);
      for (const f of Object.keys(after)) names.add(f);
      for (const f of sorted(names)) {
        const a = before && has(before, f) ? before[f] : undefined;
        const b = has(after, f) ? after[f] : undefined;
        if (a === undefined ? b !== undefined : b === undefined || !sameValue(a, b)) {
          ops.push({ r, f, v: b === undefined ? null : b });
        }
      }
    } else if (r === ROOT_KEY) {
      // Library-level fields are cleared one by one, never removed as a record.
      for (const f of Object.keys(before ?? {})) ops.push({ r, f, v: null });
    } else {
      ops.push({ r, v: null });
    }
  }
  return ops;
}

/** Field operations for the local records the store lacks (never "@root"). */
export function missingRecordOps(store: RecordMap, local: RecordMap): OpIn[] {
  const kept = emptyRecords();
  for (const key of Object.keys(local)) {
    if (key !== ROOT_KEY && !has(store, key)) kept[key] = local[key];
  }
  return diffRecords(emptyRecords(), kept);
}

/** Applies operations to a copy of `records`, as the store's merged view would show them. */
export function applyOps(records: RecordMap, ops: readonly OpIn[]): RecordMap {
  const out = emptyRecords();
  for (const key of Object.keys(records)) out[key] = records[key];
  for (const op of ops) {
    if (typeof op.f !== 'string') {
      delete out[op.r];
      continue;
    }
    const fields = emptyFields();
    if (has(out, op.r)) Object.assign(fields, out[op.r]);
    if (op.v === null) delete fields[op.f];
    else fields[op.f] = op.v;
    out[op.r] = fields;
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
