// Pure pieces of the AI chat: labels, the song preamble, history, cache keys and which answers
// a turn shows.
import type { ChatTurn as ChatMessage } from '../shell/commandTypes';
import type { KilledService } from '../shell/settingsDefaults';
import { fnvHash } from '../shell/text';
import { cut } from './aiSettingsText';
import type { AiMode, AnswerCard, ChatTurn } from './chatTypes';

export const HISTORY_TURNS = 8;
export const HISTORY_ANSWER_CHARS = 6000;
export const LYRICS_VAR_CHARS = 6000;
export const PREAMBLE_LYRICS_CHARS = 1200;
const LABEL_MAX = 16;

/** A free question's thread label: whitespace runs as one space, at most 16 characters. */
export function questionLabel(text: string): string {
  const flat = text.replace(/\s+/g, ' ');
  const chars = Array.from(flat);
  return chars.length > LABEL_MAX ? `${chars.slice(0, LABEL_MAX - 1).join('')}…` : flat;
}

export interface TemplateVars extends Record<string, string> {
  artist: string;
  title: string;
  album: string;
  video: string;
  channel: string;
  lyrics: string;
}

/** What a free question tells the model about the song that is playing. */
export function songContextPreamble(vars: TemplateVars): string {
  if (!vars.title && !vars.video) return '';
  const lines = ['[지금 듣고 있는 곡]'];
  const song = [vars.artist, vars.title].filter(Boolean).join(' - ');
  if (song) lines.push(`곡: ${song}`);
  if (vars.video) lines.push(`YouTube 영상: ${vars.video}${vars.channel ? ` (채널: ${vars.channel})` : ''}`);
  const lyrics = vars.lyrics.trim();
  if (lyrics) lines.push(`가사 앞부분:\n${cut(lyrics, PREAMBLE_LYRICS_CHARS)}`);
  return `${lines.join('\n')}\n\n위 곡에 대한 질문입니다. 질문한 언어로 답해 주세요.\n질문: `;
}

/**
 * The conversation before turn `at` as the model sees it: up to 8 earlier turns that have a
 * finished answer, preferring the answer of the same service.
 */
export function chatHistory(turns: readonly ChatTurn[], at: number, tag: string): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const turn of turns.slice(Math.max(0, at - HISTORY_TURNS), at)) {
    const done = turn.cards.filter((c) => c.state === 'done');
    const answer = done.find((c) => c.tag === tag) ?? done[0];
    if (!answer) continue;
    out.push({ role: 'user', content: turn.sent }, { role: 'assistant', content: cut(answer.text, HISTORY_ANSWER_CHARS) });
  }
  return out;
}

export const answerCacheKey = (tag: string, sent: string): string => `${tag}|${fnvHash(sent)}`;

export function freshCard(tag: string, label: string, open: boolean): AnswerCard {
  return { tag, label, text: '', reasoning: '', state: 'wait', error: '', startedAt: 0, ms: 0, chatId: 0, pinned: false, open };
}

/**
 * The cards a turn shows: every one in "all"; otherwise the first finished answer (else the
 * first streaming one) and the pinned cards.
 */
export function cardsShown(turn: ChatTurn, mode: AiMode): AnswerCard[] {
  if (mode === 'all') return turn.cards;
  const lead = turn.cards.find((c) => c.state === 'done') ?? turn.cards.find((c) => c.state === 'stream');
  const pinned = turn.cards.filter((c) => c.pinned && c !== lead);
  return lead ? [lead, ...pinned] : pinned;
}

/** Answers (finished or streaming) that `cardsShown` leaves out. */
export function answersHidden(turn: ChatTurn, mode: AiMode): number {
  const shown = new Set(cardsShown(turn, mode));
  return turn.cards.filter((c) => (c.state === 'done' || c.state === 'stream') && !shown.has(c)).length;
}

/** The service list without `id`, and the switched-off records with `id` at its former place. */
export function killFrom(list: readonly string[], killed: readonly KilledService[], id: string): { list: string[]; killed: KilledService[] } {
  const at = list.indexOf(id);
  return { list: list.filter((s) => s !== id), killed: [...killed.filter((k) => k.tag !== id), { tag: id, at }] };
}

/** Puts `id` back at its recorded place, or at the end when that place is gone. */
export function reviveInto(list: readonly string[], killed: readonly KilledService[], id: string): { list: string[]; killed: KilledService[] } {
  const record = killed.find((k) => k.tag === id);
  const rest = killed.filter((k) => k.tag !== id);
  if (list.includes(id)) return { list: [...list], killed: rest };
  const at = record && Number.isInteger(record.at) && record.at >= 0 && record.at <= list.length ? record.at : list.length;
  return { list: [...list.slice(0, at), id, ...list.slice(at)], killed: rest };
}
