// Pure helpers of the play queue: its saved form in "queue.json", resume positions, source keys
// and the player's error texts.
import { newId, thumbnailUrl } from '../shell/text';

export interface TrackSource {
  kind: 'playlist' | 'clip' | 'related' | 'search';
  name: string;
  listId?: string;
  libId?: string;
  path?: string[];
}

export interface QueueTrack {
  key: string;
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
  src: TrackSource;
}

export interface QueueState {
  tracks: QueueTrack[];
  order: number[];
  pos: number;
  queued: number;
  title: string;
  time: number;
  duration: number;
}

export const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

/** A uniform Fisher–Yates shuffle of a copy. */
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** What next and prev skip by: the library node, else the playlist, else the source's name. */
export function sourceKey(src: TrackSource | undefined): string {
  if (!src) return '';
  return src.libId ?? src.listId ?? src.name;
}

/** Where a restored track starts: 0 near the end or at the start, else the whole second. */
export function resumeAt(time: unknown, duration: unknown): number {
  const t = typeof time === 'number' && !Number.isNaN(time) ? Math.floor(time) : 0;
  const d = typeof duration === 'number' && !Number.isNaN(duration) ? duration : 0;
  if (t <= 0) return 0;
  if (d > 0 && (d - t < 10 || t / d > 0.95)) return 0;
  return t;
}

export function embedErrorText(code: number): string {
  switch (code) {
    case 101:
    case 150:
      return '영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다';
    case 100:
      return '영상을 찾을 수 없습니다(삭제 또는 비공개)';
    case 2:
      return '잘못된 영상 ID입니다';
    case 5:
      return '이 기기에서 재생할 수 없는 영상입니다';
    default:
      return `재생 오류 (${code})`;
  }
}

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const KINDS = new Set(['playlist', 'clip', 'related', 'search']);

function readSource(v: unknown): TrackSource {
  if (!v || typeof v !== 'object') return { kind: 'search', name: '' };
  const o = v as Record<string, unknown>;
  const src: TrackSource = { kind: KINDS.has(o.kind as string) ? (o.kind as TrackSource['kind']) : 'search', name: text(o.name) };
  if (typeof o.listId === 'string') src.listId = o.listId;
  if (typeof o.libId === 'string') src.libId = o.libId;
  if (Array.isArray(o.path)) src.path = o.path.filter((p): p is string => typeof p === 'string');
  return src;
}

function readTrack(v: unknown): QueueTrack | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.videoId !== 'string' || !VIDEO_ID.test(o.videoId)) return null;
  return {
    key: text(o.key) || newId(),
    videoId: o.videoId,
    title: text(o.title),
    channel: text(o.channel),
    thumb: text(o.thumb) || thumbnailUrl(o.videoId),
    src: readSource(o.src),
  };
}

/**
 * The saved queue, cut down to what can be played: unusable tracks and order entries that are
 * out of range or repeated are dropped, pos and queued land in range. Null when nothing is left;
 * throws on text that is not JSON.
 */
export function parseQueueState(raw: string): QueueState | null {
  const v: unknown = JSON.parse(raw);
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (!Array.isArray(o.tracks) || o.tracks.length === 0) return null;
  const tracks: QueueTrack[] = [];
  const newIndex = new Map<number, number>();
  o.tracks.forEach((t, i) => {
    const track = readTrack(t);
    if (track) newIndex.set(i, tracks.push(track) - 1);
  });
  const storedOrder = Array.isArray(o.order) ? o.order : o.tracks.map((_, i) => i);
  const storedPos = typeof o.pos === 'number' && Number.isInteger(o.pos) ? o.pos : 0;
  const order: number[] = [];
  const seen = new Set<number>();
  let pos = -1;
  storedOrder.forEach((entry, i) => {
    const to = typeof entry === 'number' ? newIndex.get(entry) : undefined;
    if (to === undefined || seen.has(to)) return;
    seen.add(to);
    // The saved current entry, or the first one kept after it.
    if (i >= storedPos && pos < 0) pos = order.length;
    order.push(to);
  });
  if (order.length === 0) return null;
  if (pos < 0) pos = order.length - 1;
  const queued = Math.min(Math.max(0, Math.trunc(num(o.queued))), order.length - 1 - pos);
  return { tracks, order, pos, queued, title: text(o.title), time: num(o.time), duration: num(o.duration) };
}
