// A streamed answer drawn block by block. Drawing the whole answer at every frame grows with its
// length; here the answer is split into its top-level Markdown blocks, each run of blocks is
// rendered and cleaned once (cached by its source), and only the blocks at the end of the text,
// which the next pieces can still change, are lexed again. The blocks' HTML joined is exactly
// renderAnswer's HTML for the whole text; where that cannot hold, the whole text is rendered.
import type { Token } from 'marked';
import { blocksHtml, cleanHtml, closedHtml, lexMarkdown, markdownSource, renderAnswer } from './renderAnswer';

export interface AnswerBlock {
  /** Where the block starts in the text the Markdown parser reads: stable as the text grows. */
  readonly key: number;
  /** Safe HTML, already through the sanitiser. */
  readonly html: string;
}

interface Lexed {
  readonly token: Token;
  readonly start: number;
  readonly end: number;
}

interface Drawn extends AnswerBlock {
  readonly source: string;
  /** Index after its last token. */
  readonly end: number;
}

// A block before a blank line is over, whatever follows, except a list or an indented code
// block: both go on after blank lines.
const GOES_ON = new Set(['list', 'code']);
// After this many blocks that leave HTML open (an unclosed <details>), the rest of the answer
// is drawn as one: no worse than drawing it whole.
const LONGEST_RUN = 24;
const FRAMESET = /<frameset/i;

function sharedPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) ++i;
  return i;
}

/** Draws successive versions of one answer (each usually the one before with more text). */
export class AnswerBlocks {
  #source = '';
  #lexed: Lexed[] = [];
  #drawn: Drawn[] = [];
  // Cleaned HTML of block runs by their source, null for a run that leaves HTML open.
  #cache = new Map<string, string | null>();
  #lines: (AnswerBlock & { readonly source: string })[] = [];

  /** The answer shown as written (Markdown off), as blocks of whole lines: a line end becomes
   *  a break and nothing else crosses it, so lines already drawn stay as they are. */
  renderPlain(text: string): readonly AnswerBlock[] {
    const lines = this.#lines;
    let kept = 0;
    while (kept < lines.length && lines[kept].source.endsWith('\n') && text.startsWith(lines[kept].source, lines[kept].key)) ++kept;
    lines.length = kept;
    const from = kept > 0 ? lines[kept - 1].key + lines[kept - 1].source.length : 0;
    // The new whole lines as one block, the line still being written as another.
    const lineEnd = text.lastIndexOf('\n') + 1;
    for (const [start, end] of [[from, Math.max(from, lineEnd)], [Math.max(from, lineEnd), text.length]]) {
      if (end > start) {
        const source = text.slice(start, end);
        lines.push({ key: start, html: renderAnswer(source, false), source });
      }
    }
    return lines.slice();
  }

  /** The answer as blocks of safe HTML, in order. Blocks kept from the call before are the same
   *  objects; a block drawn again is a new one. */
  render(text: string): readonly AnswerBlock[] {
    const whole = (): readonly AnswerBlock[] => {
      this.#source = '';
      this.#lexed = [];
      this.#drawn = [];
      return [{ key: 0, html: renderAnswer(text, true) }];
    };
    // Line ends the Markdown parser rewrites would shift the blocks' places.
    if (text.includes('\r')) return whole();
    const source = markdownSource(text);
    const from = this.#relex(source);
    if (from < 0) return whole();
    const drawn = this.#draw(from);
    if (!drawn) return whole();
    this.#source = source;
    return drawn;
  }

  /** Lexes again from the first block the change can reach; the index of that block, or -1
   *  when the text must be rendered whole (link definitions: they act on every block). */
  #relex(source: string): number {
    const lexed = this.#lexed;
    const same = sharedPrefix(this.#source, source);
    let from = lexed.length;
    while (from > 0 && lexed[from - 1].end >= same) --from;
    // Lexing starts fresh after a blank line that ends the block before it and is followed by a
    // block wholly within the unchanged text, or at the start.
    const freshAt = (i: number) =>
      lexed[i].end <= same &&
      lexed[i].token.type !== 'space' &&
      lexed[i - 1].token.type === 'space' &&
      (i < 2 || !GOES_ON.has(lexed[i - 2].token.type));
    from = Math.min(from, lexed.length - 1);
    while (from > 0 && !freshAt(from)) --from;
    from = Math.max(from, 0);
    const start = from > 0 ? lexed[from].start : 0;
    let tokens;
    try {
      tokens = lexMarkdown(source.slice(start));
    } catch {
      return -1;
    }
    if (Object.keys(tokens.links).length > 0) return -1;
    lexed.length = from;
    let at = start;
    for (const token of tokens) {
      // A paragraph at the top level is never bare text; a raw that is not the source's own
      // characters would shift every place after it.
      if (token.type === 'text' || source.startsWith(token.raw, at) === false) return -1;
      lexed.push({ token, start: at, end: at + token.raw.length });
      at += token.raw.length;
    }
    return at === source.length ? from : -1;
  }

  /** Blocks from the first one holding token `from` on are drawn again (most from the cache);
   *  null when the text must be rendered whole. */
  #draw(from: number): readonly AnswerBlock[] | null {
    const lexed = this.#lexed;
    const drawn = this.#drawn;
    while (drawn.length > 0 && drawn[drawn.length - 1].end > from) drawn.pop();
    let first = drawn.length > 0 ? drawn[drawn.length - 1].end : 0;
    while (first < lexed.length) {
      let source = '';
      let html: string | null = null;
      let end = first;
      while (html === null && end < lexed.length) {
        source += lexed[end].token.raw;
        ++end;
        if (end === lexed.length) {
          // The last run leaves nothing after it to misparse.
          html = this.#cache.get(source) ?? this.#tail(first, end);
        } else if (end - first >= LONGEST_RUN) {
          source = lexed.slice(first).map((l) => l.token.raw).join('');
          end = lexed.length;
          html = this.#tail(first, end);
        } else {
          html = this.#closed(first, end, source);
        }
      }
      if (html === null) return null;
      // A frameset tag counts whether anything came before it.
      if (first > 0 && end === lexed.length && FRAMESET.test(source)) return null;
      drawn.push({ key: lexed[first].start, html, source, end });
      first = end;
    }
    if (this.#cache.size > 2 * drawn.length + 64) {
      this.#cache = new Map(drawn.map((d) => [d.source, d.html]));
    }
    return drawn.slice();
  }

  #tokens(first: number, end: number): Token[] {
    return this.#lexed.slice(first, end).map((l) => l.token);
  }

  #closed(first: number, end: number, source: string): string | null {
    const cached = this.#cache.get(source);
    if (cached !== undefined) return cached;
    let html: string | null = null;
    try {
      html = closedHtml(blocksHtml(this.#tokens(first, end)));
    } catch {
      // Too deep to render: the last run fails the same way and the whole text is rendered.
    }
    this.#cache.set(source, html);
    return html;
  }

  #tail(first: number, end: number): string | null {
    try {
      return cleanHtml(blocksHtml(this.#tokens(first, end)));
    } catch {
      return null;
    }
  }
}

/** The blocks of one text, drawn from nothing. */
export const renderBlocks = (text: string): readonly AnswerBlock[] => new AnswerBlocks().render(text);
