// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnswerBlocks, renderBlocks } from './answerBlocks';
import { renderAnswer } from './renderAnswer';
import { xssCases } from '../test/xssCases';

const joined = (blocks: readonly { html: string }[]) => blocks.map((b) => b.html).join('');

// Texts whose meaning crosses the line between two blocks, or depends on text that comes later.
const crossing: [string, string][] = [
  ['reference links used before and after their definition', 'See [the song][s] and [s].\n\n[s]: https://a.example/ "A"\n\nMore [s] here.\n'],
  ['a definition that a later line makes a paragraph', 'Use [x].\n\n[x]: https://a.example/\nmore text\n\n[x]\n'],
  ['tight list, then loose after a blank line', '- one\n- two\n\n- three\n\nafter\n'],
  ['ordered list an item away after a blank line', '1. first\n\n2. second\n\n3\n'],
  ['list item going on after a blank line', '- a\n\n  still a\n\nnot a\n'],
  ['TeX spans and bare commands in several blocks', 'a $x \\to y$ b\n\n$\\times$ and \\rightarrow c $5 and $10\n\n$20^\\circ$\n'],
  ['setext headings under paragraphs', 'Title\n===\n\npara\nSub\n---\n\nline\n- - -\n'],
  ['fenced code open to the end', 'before **b**\n\n```js\nlet a = 1;\n\n**not bold**\n\n# not a heading\n'],
  ['fenced code closed, bold around it', '**a**\n\n```\n**x**\n```\n\nafter **b** `c**d**`\n'],
  ['indented code across blank lines', 'para\n\n    code1\n\n    code2\n\nafter\n'],
  ['details spanning blocks', '<details>\n<summary>s</summary>\n\nbody **b**\n\n</details>\n\nafter\n'],
  ['details never closed', 'intro\n\n<details>\n<summary>s</summary>\n\nbody\n\nmore\n'],
  ['formatting tag left open in a paragraph', 'x <b>bold\n\nnext para\n\n<i>it\n\nlast\n'],
  ['comment left open', 'a <!-- hidden\n\nstill\n\n--> out\n\nend\n'],
  ['table, then a paragraph', 'a|b\n-|-\n1|2\n\nc\n'],
  ['raw table left open', '<table>\n<tr><td>x\n\ny\n\nz\n'],
  ['quote with a lazy line, then another quote', '> q\nlazy\n\n> r\n\ns\n'],
  ['a form left behind by a closed div', 'a\n\n<div><form></div>\n\nx <form> y\n\nz\n'],
  ['a frameset after text', 'text\n\n<frameset>\n\nz\n'],
  ['the end mark written in the answer', 'a <kvl-end>x\n\ny\n\nz\n'],
  ['stray closing div and body', 'a </div> b\n\n</body> c\n\n<div>d\n\ne\n'],
  ['html block then a paragraph holding html', 'p\n\n<b>x</b>\n\n<div>\nblock\n</div>\n\n<b>y\n'],
  ['headings, rules and a long bold paragraph', `# H\n\n---\n\n* * *\n\n**${'긴말 '.repeat(25)}끝**\n\n- **${'항목 '.repeat(21)}끝**\n`],
  ['carriage returns', 'a\r\n\r\nb **c**\r\n- d\r\n'],
  ['a run of blocks inside an open element, longer than the longest run', `<details>\n\n${'p\n\n'.repeat(16)}end\n`],
];

// The prefixes a stream is checked at: every one near markup, and a stride through runs of plain
// words (each check renders the whole prefix again, so every character of a long answer grows
// with the square of its length).
function streamEnds(text: string): number[] {
  const plain = /[\p{L}\p{N} ]/u;
  const ends: number[] = [];
  for (let end = 1; end <= text.length; ++end) {
    const near = [...text.slice(Math.max(0, end - 3), end + 3)];
    if (end % 5 === 0 || end === text.length || near.some((c) => !plain.test(c))) ends.push(end);
  }
  return ends;
}

describe('answer blocks joined are the whole rendering', () => {
  it.each(crossing)('%s, drawn at once', (_name, text) => {
    expect(joined(renderBlocks(text))).toBe(renderAnswer(text, true));
  });

  it.each(crossing)('%s, drawn as a stream grows', (_name, text) => {
    const blocks = new AnswerBlocks();
    for (const end of streamEnds(text)) {
      const sofar = text.slice(0, end);
      expect(joined(blocks.render(sofar)), JSON.stringify(sofar)).toBe(renderAnswer(sofar, true));
    }
  });

  it('holds for every hostile answer, and for a new answer after an old one', () => {
    const blocks = new AnswerBlocks();
    for (const c of xssCases.filter((x) => x.markdown !== false)) {
      expect(joined(blocks.render(c.text)), c.name).toBe(renderAnswer(c.text, true));
      expect(joined(renderBlocks(`intro\n\n${c.text}\n\noutro`)), c.name).toBe(renderAnswer(`intro\n\n${c.text}\n\noutro`, true));
    }
  });

  it('falls back to plain text like the whole rendering when nesting is too deep to parse', () => {
    const text = `ok\n\n${'> '.repeat(5000)}deep\n\nafter`;
    expect(renderAnswer(text, true)).not.toContain('<blockquote>');
    const blocks = new AnswerBlocks();
    expect(joined(blocks.render(text.slice(0, 4)))).toBe(renderAnswer(text.slice(0, 4), true));
    expect(joined(blocks.render(text))).toBe(renderAnswer(text, true));
  });
});

describe('plain answer blocks joined are the plain rendering', () => {
  it.each([
    ['lines, TeX and markup that stays text', 'a $x \\to y$ b\n\n<b>not bold</b> & **no**\n\\times 3\n'],
    ['carriage returns, no-break spaces and a script', 'a\r\nb\u00a0c\r\n<script>x</script>\n\nend'],
  ])('%s, drawn at every character of a stream', (_name, text) => {
    const blocks = new AnswerBlocks();
    for (let end = 1; end <= text.length; ++end) {
      const sofar = text.slice(0, end);
      expect(joined(blocks.renderPlain(sofar)), JSON.stringify(sofar)).toBe(renderAnswer(sofar, false));
    }
    expect(joined(blocks.renderPlain('다른 답\n'))).toBe(renderAnswer('다른 답\n', false));
  });

  it('keeps the lines already drawn', () => {
    const blocks = new AnswerBlocks();
    const first = blocks.renderPlain('하나\n둘\n셋');
    const grown = blocks.renderPlain('하나\n둘\n셋이\n넷');
    expect(grown[0]).toBe(first[0]);
    expect(grown.map((b) => b.key)).toEqual([0, 5, 8]);
  });
});

describe('answer blocks as the text grows', () => {
  afterEach(() => vi.restoreAllMocks());

  it('renders a finished block once: appending renders only the blocks at the end', () => {
    const parses = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const blocks = new AnswerBlocks();
    const first = blocks.render('# 제목\n\n첫 문단 **굵게**\n\n둘째 문단');
    parses.mockClear();

    const grown = blocks.render('# 제목\n\n첫 문단 **굵게**\n\n둘째 문단이 길어진다');
    expect(parses).toHaveBeenCalledTimes(1);
    expect(grown.slice(0, 3)).toEqual(first.slice(0, 3));
    expect(grown[0]).toBe(first[0]);
    expect(grown[2]).toBe(first[2]);

    parses.mockClear();
    const more = blocks.render('# 제목\n\n첫 문단 **굵게**\n\n둘째 문단이 길어진다\n\n- 셋째');
    // The former last block, now closed, once; the new last block once.
    expect(parses).toHaveBeenCalledTimes(2);
    expect(more[0]).toBe(first[0]);
    expect(more[2]).toBe(first[2]);
  });
});
