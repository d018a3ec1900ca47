// Pure pieces of a translation: the cache key, the numbered-lines prompt for language models,
// and reading answers back into one slot per source line.
import { fnvHash, parseNumberedReply } from '../shell/text';

export const NUMBERED_INSTRUCTION =
  'Translate the following numbered lines into natural Korean. Each input line is prefixed with "N| ". ' +
  'Output one line per input line as "N| <Korean>", keeping the SAME numbers and order. ' +
  'Translate only — no notes, romanization or original text. Keep empty lines empty.';

/** The context is left out on purpose: the same text is the same translation. */
export function cacheKey(service: string, lines: readonly string[]): string {
  return `v2|${service}|${fnvHash(lines.join('\n'))}|${lines.length}`;
}

export function numberedPrompt(lines: readonly string[], context: string): string {
  const numbered = lines.map((line, i) => `${i + 1}| ${line}`).join('\n');
  const head = context ? `참고 정보: ${context}\n\n` : '';
  return `${head}${NUMBERED_INSTRUCTION}\n\n${numbered}`;
}

/** One entry per source line: missing slots are empty, and so is every blank source line. */
export function fitToSource(slots: readonly string[], lines: readonly string[]): string[] {
  return lines.map((line, i) => (line.trim() === '' ? '' : (slots[i] ?? '')));
}

/**
 * The whole lines of a streaming answer so far, or null while it holds none. The unfinished
 * last line is never read: it may still grow.
 */
export function partialAnswer(buffer: string, lines: readonly string[]): string[] | null {
  const cut = buffer.lastIndexOf('\n');
  if (cut < 1) return null;
  return fitToSource(parseNumberedReply(buffer.slice(0, cut), lines.length), lines);
}

/** A model's whole answer; an answer that ignored the numbering is taken line by line. */
export function modelAnswer(answer: string, lines: readonly string[]): string[] {
  let slots = parseNumberedReply(answer, lines.length);
  if (slots.every((slot) => slot === '')) slots = answer.split('\n').slice(0, lines.length);
  return fitToSource(slots, lines);
}

/** A translator's answer: line i of the answer is line i of the result. */
export function translatorAnswer(answer: string, lines: readonly string[]): string[] {
  return fitToSource(answer.split('\n'), lines);
}
