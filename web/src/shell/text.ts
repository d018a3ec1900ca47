// Small text helpers several subsystems share. None keeps state or throws: bad input gives an
// empty text, NaN or the input unchanged.

const ID_CHARS = 'A-Za-z0-9_-';
const DAY_MS = 86_400_000;
const grouping = new Intl.NumberFormat('ko-KR', { maximumFractionDigits: 0 });

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Seconds as "m:ss" or "h:mm:ss". */
export function formatDuration(seconds: number): string {
  const value = Number.isFinite(seconds) && seconds >= 0 ? seconds : 0;
  const s = Math.floor(value % 60);
  const m = Math.floor(value / 60) % 60;
  const h = Math.floor(value / 3600);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

const LIST_PARAM = new RegExp(`[?&]list=([${ID_CHARS}]+)`);
const BARE_LIST = new RegExp(`^(?:PL|OLAK5uy_|UU|RD|FL|LL)[${ID_CHARS}]{8,}$`);

/** The playlist id in a link or a bare id; "" when there is none. */
export function parseListId(text: string): string {
  const t = text.trim();
  const param = LIST_PARAM.exec(t);
  if (param) return param[1];
  return BARE_LIST.test(t) ? t : '';
}

const VIDEO_PARAM = new RegExp(`[?&]v=([${ID_CHARS}]{11})`);
const VIDEO_PATH = new RegExp(`(?:youtu\\.be/|/(?:shorts|embed|live)/)([${ID_CHARS}]{11})`);
const BARE_VIDEO = new RegExp(`^[${ID_CHARS}]{11}$`);

/** The video id in a link or a bare id; "" when there is none. */
export function parseVideoId(text: string): string {
  const t = text.trim();
  const match = VIDEO_PARAM.exec(t) ?? VIDEO_PATH.exec(t);
  if (match) return match[1];
  return BARE_VIDEO.test(t) ? t : '';
}

export const watchUrl = (videoId: string): string => `https://www.youtube.com/watch?v=${videoId}`;
export const playlistUrl = (listId: string): string => `https://www.youtube.com/playlist?list=${listId}`;
export const thumbnailUrl = (videoId: string, quality = 'mq'): string =>
  `https://i.ytimg.com/vi/${videoId}/${quality}default.jpg`;

const COUNT_UNITS: Record<string, number> = {
  k: 1e3,
  m: 1e6,
  b: 1e9,
  천: 1e3,
  만: 1e4,
  억: 1e8,
};

/** "1.2M views" -> 1200000, "조회수 3.4만회" -> 34000; NaN without a number. */
export function parseCount(text: string): number {
  if (!text) return NaN;
  const match = /([\d.]+)(?:\s*([KMBkmb천만억]))?/.exec(text.replace(/,/g, '').trim());
  if (!match) return NaN;
  const unit = match[2] ? COUNT_UNITS[match[2].toLowerCase()] : 1;
  return parseFloat(match[1]) * unit;
}

// Tried in order; the first prefix the word starts with (or equals, for the exact ones) wins.
const RELATIVE_UNITS: { prefixes: string[]; exact: string[]; ms: number }[] = [
  { prefixes: ['sec', '초'], exact: ['s'], ms: 1000 },
  { prefixes: ['min', '분'], exact: ['m'], ms: 60_000 },
  { prefixes: ['hour', 'hr', '시간'], exact: ['h'], ms: 3_600_000 },
  { prefixes: ['day', '일'], exact: ['d'], ms: DAY_MS },
  { prefixes: ['week', 'wk', '주'], exact: ['w'], ms: 7 * DAY_MS },
  { prefixes: ['month', 'mo', '개월', '달'], exact: [], ms: 30 * DAY_MS },
  { prefixes: ['year', 'yr', '년'], exact: ['y'], ms: 365 * DAY_MS },
];

const RELATIVE = /(\d+(?:\.\d+)?)\s*([a-z가-힣]+)\s*(?:ago|전)/;

function relativeUnit(word: string): number | undefined {
  for (const unit of RELATIVE_UNITS) {
    if (unit.exact.includes(word) || unit.prefixes.some((p) => word.startsWith(p))) return unit.ms;
  }
  return undefined;
}

/** A YouTube date text ("3 weeks ago", "2024. 5. 1", "Mar 3, 2024") as ms since 1970; NaN when unreadable. */
export function parseDateText(text: string, now: number = Date.now()): number {
  const t = text.trim().toLowerCase();
  if (!t) return NaN;
  if (['today', '오늘', 'just now', '방금'].some((w) => t.includes(w))) return now;
  if (t.includes('yesterday') || t.includes('어제')) return now - DAY_MS;
  const relative = RELATIVE.exec(t);
  if (relative) {
    const unit = relativeUnit(relative[2]);
    if (unit !== undefined) return now - Number(relative[1]) * unit;
  }
  const ymd = /(\d{4})\s*[.\-/년]\s*(\d{1,2})\s*[.\-/월]\s*(\d{1,2})/.exec(t);
  if (ymd) return new Date(Number(ymd[1]), Number(ymd[2]) - 1, Number(ymd[3])).getTime();
  const rest = t.replace(/^(?:updated|streamed|premiered|last updated on|업데이트):?\s*/, '');
  return Date.parse(rest);
}

/** A YouTube date text in the display form "2024. 05. 01.", "2024. 05." or "2024년". */
export function formatDate(text: string, now: number = Date.now()): string {
  if (!text) return '';
  let rest = text;
  let suffix = '';
  const marker = /\s*(?:\(edited\)|\(수정됨\))\s*/i;
  if (marker.test(rest)) {
    rest = rest.replace(marker, '').trim();
    suffix = ' (수정됨)';
  }
  const ms = parseDateText(rest, now);
  if (Number.isNaN(ms)) return text;
  const date = new Date(ms);
  const relative = RELATIVE.exec(rest.toLowerCase());
  if (relative) {
    const word = relative[2];
    if (word.startsWith('y') || word.startsWith('년')) return `${date.getFullYear()}년${suffix}`;
    if (['mo', 'month', '개월', '달'].some((p) => word.startsWith(p))) {
      return `${date.getFullYear()}. ${pad2(date.getMonth() + 1)}.${suffix}`;
    }
  }
  return `${date.getFullYear()}. ${pad2(date.getMonth() + 1)}. ${pad2(date.getDate())}.${suffix}`;
}

/** A count with Korean digit grouping ("1,234,567"); other texts in Korean units. */
export function formatCount(value: number | string): string {
  if (typeof value === 'number') return Number.isFinite(value) ? grouping.format(Math.round(value)) : '';
  const plain = /^([\d,]+)(?:\s|회|$)/.exec(value);
  if (plain) {
    const n = Number(plain[1].replace(/,/g, ''));
    if (Number.isFinite(n)) return grouping.format(n);
  }
  return formatCompactCount(value);
}

/** A count in Korean units: "1.2억", "15억", "3만", "1,234만", "9,999". */
export function formatCompactCount(value: number | string): string {
  const n = typeof value === 'number' ? value : parseCount(value);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n >= 1e8) {
    const x = n / 1e8;
    return `${(n < 1e9 ? x.toFixed(1) : x.toFixed(0)).replace(/\.0$/, '')}억`;
  }
  if (n >= 1e4) return `${grouping.format(Math.round(n / 1e4))}만`;
  return grouping.format(Math.round(n));
}

const NUMBERED = /^\s*(\*{1,2})?\s*(\d+)\s*(\*{1,2})?\s*[|.):\]\-–—] ?(.*)$/;

/** Reads an answer of numbered lines ("1| …", "2) …", "**3.** …") into n slots. */
export function parseNumberedReply(text: string, n: number): string[] {
  const slots: string[] = Array.from({ length: Math.max(0, n) }, () => '');
  let current = -1;
  for (const line of text.split('\n')) {
    const match = NUMBERED.exec(line);
    if (match) {
      const slot = Number(match[2]) - 1;
      if (slot < 0 || slot >= slots.length) continue;
      let rest = match[4];
      if (match[1] && !match[3]) rest = rest.replace(/^\*{1,2} ?/, '');
      slots[slot] = rest;
      current = slot;
    } else if (line.trim() && current >= 0) {
      const t = line.trim();
      slots[current] = slots[current] ? `${slots[current]} ${t}` : t;
    }
  }
  return slots;
}

/** More than half of the text's letters are Hangul syllables. */
export function isKorean(text: string): boolean {
  const letters = text.match(/\p{L}/gu);
  if (!letters) return false;
  const hangul = letters.filter((c) => c >= '가' && c <= '힣').length;
  return hangul > letters.length / 2;
}

/** Text worth translating into Korean: not blank, and not Korean already. */
export function needsTranslation(text: string): boolean {
  return text.trim() !== '' && !isKorean(text);
}

/** Replaces "{name}" by values[name]; unknown names stay as they are. */
export function fillTemplate(template: string, values: Record<string, unknown>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** 32-bit FNV-1a over UTF-16 code units, in base 36. */
export function fnvHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36);
}

/** A fresh unique id (a UUID where the platform offers one). */
export function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `id-${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
}

const CODE = /```[\s\S]*?```|`[^`\n]*`/g;
const BOLD = /\*\*([^*\n\s](?:[^*\n]*[^*\n\s])?)\*\*/g;

/** "**text**" outside code becomes "<strong>text</strong>". */
export function boldToStrong(text: string): string {
  let out = '';
  let last = 0;
  for (const code of text.matchAll(CODE)) {
    out += text.slice(last, code.index).replace(BOLD, '<strong>$1</strong>') + code[0];
    last = code.index + code[0].length;
  }
  return out + text.slice(last).replace(BOLD, '<strong>$1</strong>');
}

/** The text a command failed with (a plain string), or the message of an error thrown in the page. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** What a link the system could not open says before the system's text. */
export const LINK_FAILED = '링크를 열지 못했습니다';

/**
 * A failure as the user reads it: what failed, in the program's words, then the text it failed
 * with (often the system's own, in English), which alone would not say what went wrong.
 */
export function failureText(what: string, error: unknown): string {
  const text = errorText(error).trim();
  return text ? `${what}: ${text}` : what;
}
