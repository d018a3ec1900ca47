// Turns a language model's answer into HTML that is safe to insert: TeX to symbols, Markdown to
// HTML, then an exact allow-list over an inert parse. A streamed answer goes through it block by
// block (answerBlocks.ts).
import { Marked, type Token, type TokensList } from 'marked';
import { boldToStrong } from '../shell/text';

/** TeX command names (after the backslash) and the text that replaces them. */
export const texSymbols: Readonly<Record<string, string>> = {
  rightarrow: '→',
  to: '→',
  leftarrow: '←',
  gets: '←',
  leftrightarrow: '↔',
  Rightarrow: '⇒',
  implies: '⇒',
  Leftarrow: '⇐',
  Leftrightarrow: '⇔',
  iff: '⇔',
  longrightarrow: '⟶',
  longleftarrow: '⟵',
  Longrightarrow: '⟹',
  uparrow: '↑',
  downarrow: '↓',
  mapsto: '↦',
  times: '×',
  div: '÷',
  cdot: '·',
  cdots: '⋯',
  ldots: '…',
  dots: '…',
  approx: '≈',
  sim: '∼',
  neq: '≠',
  ne: '≠',
  leq: '≤',
  le: '≤',
  geq: '≥',
  ge: '≥',
  pm: '±',
  infty: '∞',
  circ: '°',
  degree: '°',
  checkmark: '✓',
  star: '★',
  heartsuit: '♥',
  bullet: '•',
  therefore: '∴',
  because: '∵',
  in: '∈',
  forall: '∀',
  exists: '∃',
  neg: '¬',
  land: '∧',
  lor: '∨',
};

/** The only tags an answer keeps (lower case). */
export const allowedTags: ReadonlySet<string> = new Set([
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'u', 's', 'del',
  'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a',
  'span', 'sup', 'sub', 'mark', 'small', 'details', 'summary',
]);

// Removed with everything inside; any other unknown element only loses its own tag.
const DROPPED = new Set(['script', 'style', 'iframe', 'object']);

const DOLLAR_SPAN = /\$([^$\n]{1,60})\$/g;
const COMMAND = /\\([A-Za-z]+)/g;
const HAS_COMMAND = /\\[A-Za-z]/;
const CARET_DEGREE = /\^\{?°\}?/g;
const BARE_COMMAND =
  /\\(rightarrow|leftarrow|leftrightarrow|Rightarrow|Leftarrow|Leftrightarrow|longrightarrow|times|approx|neq|leq|geq)\b/g;

const symbolOf = (whole: string, name: string): string =>
  Object.prototype.hasOwnProperty.call(texSymbols, name) ? texSymbols[name] : whole;

/** Short TeX between dollars, and a few bare arrows and operators, become plain symbols.
 *  Anything the table does not fully cover stays exactly as written. */
export function texToText(text: string): string {
  const spans = text.replace(DOLLAR_SPAN, (whole, inner: string) => {
    // Prices ("$5 and $10") carry no command and are left alone.
    if (!HAS_COMMAND.test(inner)) return whole;
    const out = inner
      .replace(COMMAND, symbolOf)
      .replace(CARET_DEGREE, '°')
      .replace(/[{}]/g, '')
      .replace(/\s+/g, ' ')
      .trim();
    return HAS_COMMAND.test(out) ? whole : out;
  });
  return spans.replace(BARE_COMMAND, symbolOf);
}

const escapeHtml = (text: string): string =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const plainHtml = (text: string): string => escapeHtml(text).replace(/\n/g, '<br>');

// A private instance: whatever another module registers on the shared `marked` never reaches
// answers (no extensions, the default renderer).
const markdown = new Marked();

const HTTP_ADDRESS = /^https?:\/\//i;
const CLASS_VALUE = /^(?:mdtag|language-[A-Za-z0-9_-]+)$/;
const TAG_HUE = /^\s*--tag-h\s*:\s*\d{1,3}\s*;?$/;

function keepsAttribute(tag: string, name: string, value: string): boolean {
  switch (name) {
    case 'href':
      return tag === 'a' && HTTP_ADDRESS.test(value);
    case 'class':
      return CLASS_VALUE.test(value.trim());
    case 'style':
      return TAG_HUE.test(value);
    case 'align':
      return tag === 'th' || tag === 'td';
    default:
      return false;
  }
}

function cleanAttributes(element: Element, tag: string): void {
  for (const attribute of [...element.attributes]) {
    if (!keepsAttribute(tag, attribute.name, attribute.value)) element.removeAttribute(attribute.name);
  }
  if (tag === 'a') {
    element.setAttribute('target', '_blank');
    element.setAttribute('rel', 'noopener noreferrer');
  }
}

/** Cleans a parsed element in place: only allowed tags and the narrow attribute rules stay.
 *  Walks with its own stack, so a deeply nested answer cannot exhaust the call stack. */
export function sanitizeHtml(root: Element): void {
  const pending: Element[] = [root];
  for (let parent = pending.pop(); parent; parent = pending.pop()) {
    let node = parent.firstChild;
    while (node) {
      const next: ChildNode | null = node.nextSibling;
      if (node.nodeType === Node.TEXT_NODE) {
        node = next;
        continue;
      }
      if (node.nodeType !== Node.ELEMENT_NODE) {
        node.remove();
        node = next;
        continue;
      }
      const element = node as Element;
      const tag = element.localName.toLowerCase();
      if (DROPPED.has(tag)) {
        element.remove();
        node = next;
      } else if (!allowedTags.has(tag)) {
        // Unwrapped: its children take its place and are cleaned in turn, from the first.
        const first = element.firstChild;
        element.replaceWith(...element.childNodes);
        node = first ?? next;
      } else {
        cleanAttributes(element, tag);
        pending.push(element);
        node = next;
      }
    }
  }
}

const LONG_BOLD = 60;

/** A paragraph or list item that is one bold run of more than 60 characters loses the bold:
 *  a whole bold paragraph reads as shouting. */
export function unwrapLongBold(root: Element): void {
  for (const block of root.querySelectorAll('p, li')) {
    const children = [...block.childNodes].filter(
      (child) => !(child.nodeType === Node.TEXT_NODE && !child.textContent?.trim()),
    );
    const only = children.length === 1 ? children[0] : null;
    if (!(only instanceof Element) || only.localName !== 'strong') continue;
    if ([...(only.textContent ?? '')].length > LONG_BOLD) only.replaceWith(...only.childNodes);
  }
}

const MARKDOWN_OPTIONS = { async: false, gfm: true, breaks: true } as const;

/** The text the Markdown parser reads: TeX as symbols, bold as tags. */
export const markdownSource = (text: string): string => boldToStrong(texToText(text));

/** Top-level Markdown blocks of a prepared text (throws on nesting too deep to parse). */
export const lexMarkdown = (source: string): TokensList => markdown.lexer(source, MARKDOWN_OPTIONS);

/** Unsanitised HTML of lexed blocks (throws like `lexMarkdown`). */
export const blocksHtml = (tokens: Token[]): string => markdown.parser(tokens, MARKDOWN_OPTIONS);

function toHtml(text: string, asMarkdown: boolean): string {
  if (!asMarkdown) return plainHtml(text);
  try {
    return markdown.parse(boldToStrong(text), MARKDOWN_OPTIONS);
  } catch {
    // The Markdown parser recurses on nesting ("> > > …" thousands deep overflows it):
    // such an answer is shown as plain text rather than not at all.
    return plainHtml(text);
  }
}

// An inert document: nothing in it loads or runs while it is parsed and cleaned. The leading
// div puts every tag in the body; the body, not the div, is the container, so a stray "</div>"
// in an answer cannot cut off the rest (the div itself is unwrapped like any unknown tag).
const parsed = (html: string): HTMLElement => new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html').body;

function cleaned(body: HTMLElement): string {
  sanitizeHtml(body);
  unwrapLongBold(body);
  return body.innerHTML;
}

/** Rendered HTML made safe to insert. */
export const cleanHtml = (html: string): string => cleaned(parsed(html));

const END_MARK = 'kvl-end';
// A form start tag acts on a form seen earlier and a frameset on whether text came before, so
// HTML holding one depends on what precedes it; the end mark must not occur in the answer itself.
const LOOKS_BACK = /<(?:form|frameset)|kvl-end/i;

/** Like `cleanHtml`, or null when the HTML leaves the page's parser in another state than it
 *  found it (an element, a formatting tag, a comment or a table still open, a form): then what
 *  follows it would be parsed differently alone than after it. A mark element placed after the
 *  HTML shows it, as the last child of the container, not wrapped, swallowed or moved. */
export function closedHtml(html: string): string | null {
  if (LOOKS_BACK.test(html)) return null;
  const body = parsed(`${html}<${END_MARK}></${END_MARK}>`);
  const container = body.firstChild;
  const mark = container?.lastChild;
  if (container !== body.lastChild || !(mark instanceof Element) || mark.localName !== END_MARK) return null;
  mark.remove();
  return cleaned(body);
}

/** An answer as safe HTML. `markdown` off shows the text as written, line feeds as breaks. */
export function renderAnswer(text: string, asMarkdown: boolean): string {
  return cleanHtml(toHtml(texToText(text), asMarkdown));
}
