// Pure rules of the queue view: sections, source rows, the visible window of the virtual list,
// drops and the row menu's enabled items.
import { sourceKey, type TrackSource } from './queueState';

export const ROW_PX = 58;
export const OVERSCAN = 8;

export type Zone = 'past' | 'now' | 'queued' | 'rest';
export type HeadId = 'past' | 'now' | 'queued' | 'rest';

export type QueueRow =
  | { type: 'head'; id: HeadId; label: string; count: number }
  | { type: 'track'; index: number; zone: Zone };

export interface SectionInput {
  length: number;
  pos: number;
  queued: number;
  pastOpen: boolean;
  title: string;
  shuffle: boolean;
}

/** Rows of the order mode: past (collapsible), now, queued and the rest. */
export function queueRows(p: SectionInput): QueueRow[] {
  const rows: QueueRow[] = [];
  const { length, pos } = p;
  if (pos > 0) {
    rows.push({ type: 'head', id: 'past', label: '지난 곡', count: pos });
    if (p.pastOpen) for (let i = 0; i < pos; i++) rows.push({ type: 'track', index: i, zone: 'past' });
  }
  if (pos >= 0 && pos < length) {
    if (pos > 0) rows.push({ type: 'head', id: 'now', label: '지금 재생', count: 1 });
    rows.push({ type: 'track', index: pos, zone: 'now' });
  }
  const queuedEnd = Math.min(length, pos + 1 + Math.max(0, p.queued));
  if (queuedEnd > pos + 1) {
    rows.push({ type: 'head', id: 'queued', label: '⤒ 다음에 재생', count: queuedEnd - pos - 1 });
    for (let i = pos + 1; i < queuedEnd; i++) rows.push({ type: 'track', index: i, zone: 'queued' });
  }
  const restStart = Math.max(queuedEnd, pos + 1, 0);
  if (restStart < length) {
    const label = `이어서${p.title ? `: ${p.title}` : ''}${p.shuffle ? ' 🔀' : ''}`;
    rows.push({ type: 'head', id: 'rest', label, count: length - restStart });
    for (let i = restStart; i < length; i++) rows.push({ type: 'track', index: i, zone: 'rest' });
  }
  return rows;
}

/** Rows drawn for a scroll position: [start, end). */
export function visibleRange(scrollTop: number, height: number, count: number): [number, number] {
  const start = Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_PX) + OVERSCAN);
  return [start, Math.max(start, end)];
}

/** Scroll position that puts a row two rows from the top. */
export const scrollFor = (rowIndex: number): number => Math.max(0, rowIndex * ROW_PX - 2 * ROW_PX);

export interface SourceLike {
  kind: TrackSource['kind'];
  libId?: string;
  listId?: string;
  name: string;
  path?: string[];
}

export interface SourceRow {
  key: string;
  name: string;
  left: number;
  total: number;
  first: number | null;
}

/** A track row's second line: the channel, and the source's own name when the queue mixes
 *  sources (the source view shows the folder path). */
export function trackSubLine(channel: string, src: SourceLike | null | undefined, manySources: boolean): string {
  return manySources && src?.name ? `${channel} · ${src.name}` : channel;
}

/** One row per source in order of first appearance, with what is left after pos. */
export function sourceRows(sources: readonly (SourceLike | null | undefined)[], pos: number): SourceRow[] {
  const rows = new Map<string, SourceRow>();
  sources.forEach((src, i) => {
    const key = sourceKey(src ?? undefined);
    let row = rows.get(key);
    if (!row) {
      const named = src?.name ? [...(src.path ?? []), src.name].join(' › ') : '';
      row = { key, name: key === '' ? '(기타)' : named || '기타', left: 0, total: 0, first: null };
      rows.set(key, row);
    }
    row.total++;
    if (i > pos) {
      row.left++;
      if (row.first === null) row.first = i;
    }
  });
  return [...rows.values()];
}

/** `moveTo` arguments for a drop on row `onIndex`, or null when the drop is refused. */
export function dropMove(from: number, onIndex: number, lowerHalf: boolean, pos: number): [number, number] | null {
  if (from <= pos || onIndex <= pos || from === onIndex) return null;
  const to = lowerHalf ? onIndex + 1 : onIndex;
  if (to === from || to === from + 1) return null;
  return [from, to];
}

export interface RowMenuState {
  play: boolean;
  next: boolean;
  up: boolean;
  down: boolean;
  remove: boolean;
}

/** Which row menu items are enabled for order index `i`. */
export function rowMenuEnabled(i: number, pos: number, length: number): RowMenuState {
  return {
    play: i !== pos,
    next: i > pos,
    up: i > pos + 1,
    down: i !== pos && i < length - 1,
    remove: i !== pos,
  };
}
