// Pure pieces of the comments tab: time stamps inside comment texts, the groups that are
// translated together, which translations a text shows, and the small display texts.
import type { JobStatus } from './phase';

export { combinedPhase as combinePhase, type JobStatus, type Phase } from './phase';

/** A comment text cut into plain runs and time stamps; views draw stamps as buttons. */
export type TextPart = { kind: 'text'; text: string } | { kind: 'stamp'; text: string; seconds: number };

const STAMP = /\b(?:(\d{1,2}):)?(\d{1,2}):(\d{2})\b/g;

export function stampParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(STAMP)) {
    const start = m.index;
    if (start > at) parts.push({ kind: 'text', text: text.slice(at, start) });
    const h = m[1] === undefined ? 0 : Number(m[1]);
    const seconds = h * 3600 + Number(m[2]) * 60 + Number(m[3]);
    parts.push({ kind: 'stamp', text: m[0], seconds });
    at = start + m[0].length;
  }
  if (at < text.length) parts.push({ kind: 'text', text: text.slice(at) });
  return parts;
}

/** Comments are translated six at a time, one job per group. */
export const GROUP_SIZE = 6;

export function groupCountFor(items: number): number {
  return Math.ceil(items / GROUP_SIZE);
}

export function groupSlice<T>(items: T[], group: number): T[] {
  return items.slice(group * GROUP_SIZE, group * GROUP_SIZE + GROUP_SIZE);
}

export function textLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

/** Every line of every text, in order: what a group's job translates. */
export function groupLines(texts: string[]): string[] {
  return texts.flatMap(textLines);
}

/** One service's result lines cut back into one piece per text, or null without a result. */
export function groupTranslation(lines: string[] | undefined, texts: string[]): string[] | null {
  if (!lines) return null;
  const pieces: string[] = [];
  let at = 0;
  for (const t of texts) {
    const n = textLines(t).length;
    pieces.push(lines.slice(at, at + n).join('\n'));
    at += n;
  }
  return pieces;
}

function filledLines(text: string): number {
  return textLines(text).filter((line) => line.trim() !== '').length;
}

export type TransView = 'both' | 'trans' | 'orig';

/** What a translation job exposes to these helpers. */
export interface JobResults {
  results: Record<string, string[] | undefined>;
  status: Record<string, JobStatus | undefined>;
}

export interface ShownTranslation {
  service: string;
  text: string;
}

/**
 * The translations shown under text `index` of a group. `services` are the services the job
 * shows, in order. With `single`, one is kept: the first that finished, or whose piece already
 * has as many filled lines as the original (a service still streaming may be incomplete).
 */
export function shownTranslations(
  job: JobResults,
  services: string[],
  texts: string[],
  index: number,
  view: TransView,
  single: boolean,
): ShownTranslation[] {
  if (view === 'orig') return [];
  const original = texts[index] ?? '';
  const shown: ShownTranslation[] = [];
  for (const service of services) {
    const piece = groupTranslation(job.results[service], texts)?.[index];
    if (piece === undefined) continue;
    if (piece.trim() === '' || piece.trim() === original.trim()) continue;
    shown.push({ service, text: piece });
  }
  if (!single || shown.length <= 1) return shown;
  const want = filledLines(original);
  const ready = shown.find((s) => job.status[s.service] === 'ok' || filledLines(s.text) >= want);
  return [ready ?? shown[0]];
}

export function showsOriginal(view: TransView, shown: number): boolean {
  return !(view === 'trans' && shown > 0);
}

/** The letter shown in place of a missing picture: the name's first character, without "@". */
export function avatarLetter(author: string): string {
  const name = author.replace('@', '');
  const first = Array.from(name)[0] ?? '';
  return first.toUpperCase();
}

const countFormat = new Intl.NumberFormat('ko-KR');

export function endLine(count: number, total: string): string {
  const head = `댓글 ${countFormat.format(count)}개 — 끝`;
  return total ? `${head} · YouTube 표시 ${total}개` : head;
}

/** The header line of the description card; absent parts are left out. */
export function descriptionHead(channel: string, date: string, views: string): string {
  return [channel, date, views ? `조회 ${views}` : ''].filter((p) => p).join(' · ');
}

export function repliesLabel(open: boolean, replyCount: string): string {
  return `${open ? '▾' : '▸'} 답글 ${replyCount}`.trimEnd();
}
