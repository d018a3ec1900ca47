// What the AI tab draws of a turn: which cards show, the waiting and failure lines, and the texts
// of the error summary. Pure, so the view stays a thin drawing of the store.
import type { AnswerCard, ChatTurn } from './chatTypes';

export const REASONING_TAIL = 400;
export const ERROR_TEXT_MAX = 120;

/** The right-click targets that keep their own menu (or none); anywhere else is empty space. */
export const NOT_EMPTY_SPACE = 'button, a, input, textarea, .card, .errsum, .qb, .qline, .md';

export const isLive = (c: AnswerCard): boolean => c.state === 'wait' || c.state === 'stream';
const answered = (c: AnswerCard): boolean => c.state === 'done' || c.state === 'stream';

/** "1.2s"; nothing for an answer from the cache. */
export function durationText(ms: number): string {
  return ms > 0 ? `${(ms / 1000).toFixed(1)}s` : '';
}

/** The end of the reasoning, never starting inside a surrogate pair. */
export function reasoningTail(text: string): string {
  if (text.length <= REASONING_TAIL) return text;
  const tail = text.slice(-REASONING_TAIL);
  return /^[\uDC00-\uDFFF]/.test(tail) ? tail.slice(1) : tail;
}

export interface TurnView {
  /** Cards drawn as answer cards: failed or skipped cards never are. */
  cards: AnswerCard[];
  /** Cards still waiting or streaming, for the waiting line while none is drawn. */
  live: number;
  failed: AnswerCard[];
  /** Nothing drawn, nothing coming, something failed. */
  gaveUp: boolean;
}

/** A turn as drawn: `visible` is the store's choice for the answer mode; an expanded turn shows
 *  every answer that arrived or is arriving. */
export function turnView(turn: ChatTurn, visible: AnswerCard[], expanded: boolean): TurnView {
  const cards = expanded ? turn.cards.filter(answered) : visible.filter((c) => c.state !== 'err' && c.state !== 'skip');
  const live = turn.cards.filter(isLive).length;
  const failed = turn.cards.filter((c) => c.state === 'err');
  return { cards, live, failed, gaveUp: cards.length === 0 && live === 0 && failed.length > 0 };
}

/** The error summary's line: one failure names its service, more are counted. */
export function errorSummaryText(failed: AnswerCard[], shortLabel: (tag: string) => string): string {
  return failed.length === 1 ? `${shortLabel(failed[0].tag)} 응답 없음` : `${failed.length}곳 응답 없음`;
}

export function errorSummaryTitle(failed: AnswerCard[], title: (tag: string) => string): string {
  return failed.map((c) => `${title(c.tag)} — ${c.error}`).join('\n');
}

/** A failure as a menu line: without the client's "LLM " prefix and at most 120 characters. */
export function errorLine(error: string): string {
  const text = error.replace(/^LLM /, '').trim();
  if (!text) return '응답 없음';
  return text.slice(0, ERROR_TEXT_MAX);
}

export function askPlaceholder(hasTrack: boolean, follow: boolean, songTitle: string): string {
  if (!hasTrack) return '곡을 재생하면 질문할 수 있어요';
  if (follow) return '이어서 묻기…';
  return `「${songTitle || '이 곡'}」에 대해 새 질문…`;
}
