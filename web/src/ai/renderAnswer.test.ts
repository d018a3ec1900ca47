// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderAnswer, texToText, unwrapLongBold } from './renderAnswer';
import { caseProblems, xssCases } from '../test/xssCases';

describe('renderAnswer against hostile answers', () => {
  it.each(xssCases)('$name', (c) => expect(caseProblems(c)).toEqual([]));
});

describe('texToText', () => {
  it.each([
    ['unknown command keeps its dollars', 'a $\\alpha + 1$ b', 'a $\\alpha + 1$ b'],
    ['times between dollars, single spaces', '$x   \\times  y$', 'x × y'],
    ['two dollar prices in a line', 'costs $5 and $10 today', 'costs $5 and $10 today'],
    ['degree by caret and circ', 'it is $20^\\circ$ out', 'it is 20° out'],
    ['degree with braces', '$20^{\\circ}C$', '20°C'],
    ['one known and one unknown command', '$a \\to \\beta$', '$a \\to \\beta$'],
    ['braces removed', '$\\{a \\cdot b\\}$', '$\\{a \\cdot b\\}$'],
    ['braces of a group removed', '${a} \\cdot {b}$', 'a · b'],
    ['names of the object prototype are not symbols', '$\\constructor$ $\\toString$', '$\\constructor$ $\\toString$'],
    ['60 characters between dollars', `$\\to${' '.repeat(57)}$`, '→'],
    ['61 characters between dollars', `$\\to${' '.repeat(58)}$`, `$\\to${' '.repeat(58)}$`],
    ['no span over a line feed', '$a \\to\nb$', '$a \\to\nb$'],
    ['bare rightarrow between words', 'verse \\rightarrow chorus', 'verse → chorus'],
    ['bare arrows sharing a prefix', '\\leftrightarrow \\Leftrightarrow \\longrightarrow \\Leftarrow', '↔ ⇔ ⟶ ⇐'],
    ['bare times followed by a letter', '2\\timesx and \\timesy', '2\\timesx and \\timesy'],
    ['bare times before a digit is a word character', '3\\times4 vs 3 \\times 4', '3\\times4 vs 3 × 4'],
    ['bare command outside the short list', 'a \\to b \\cdot c', 'a \\to b \\cdot c'],
    ['inside a code span', 'use `a \\rightarrow b` here', 'use `a → b` here'],
    ['Korean after a bare command', '\\approx약 3분', '≈약 3분'],
  ])('%s', (_name, text, want) => expect(texToText(text)).toBe(want));
});

const bold = (n: number, ch = 'a') => ch.repeat(n);
const root = (html: string) => {
  const body = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html').body;
  return body.firstElementChild!;
};

describe('unwrapLongBold', () => {
  it.each([
    ['a bold paragraph of 60 stays bold', `**${bold(60)}**`, true],
    ['a bold paragraph of 61 loses the bold', `**${bold(61)}**`, false],
    ['61 Korean syllables', `**${bold(61, '가')}**`, false],
    ['60 emoji count as characters', `**${bold(60, '🎵')}**`, true],
    ['a bold list item of 61', `- ${'x'}\n- **${bold(61)}**`, false],
    ['a bold phrase inside a longer paragraph', `intro **${bold(70)}** and more`, true],
    ['two bold runs in one paragraph', `**${bold(40)}** **${bold(40)}**`, true],
  ])('%s', (_name, text, strong) => {
    const html = renderAnswer(text, true);
    expect(html.includes('<strong>')).toBe(strong);
    expect(html).toContain(text.includes('가') ? '가' : text.includes('🎵') ? '🎵' : 'aaaa');
  });

  it('ignores whitespace around the bold run and leaves other blocks', () => {
    const el = root(`<p>\n <strong>${bold(61)}</strong>\n</p><blockquote><strong>${bold(61)}</strong></blockquote>`);
    unwrapLongBold(el);
    expect(el.querySelector('p strong')).toBeNull();
    expect(el.querySelector('p')!.textContent!.trim()).toBe(bold(61));
    expect(el.querySelector('blockquote strong')).not.toBeNull();
  });
});

describe('renderAnswer', () => {
  it.each([
    ['Markdown off: tags literal, line feeds to breaks', 'a <b>x</b>\nb & c', false, 'a &lt;b&gt;x&lt;/b&gt;<br>b &amp; c'],
    ['Markdown off still turns TeX into symbols', '$x \\times y$', false, 'x × y'],
    ['a single line feed is a break', 'a\nb', true, '<p>a<br>b</p>\n'],
    ['fenced code gets its language class', '```x\ncode < 1\n```', true, '<pre><code class="language-x">code &lt; 1\n</code></pre>\n'],
    ['bold outside code only', '**굵게** `**no**`', true, '<p><strong>굵게</strong> <code>**no**</code></p>\n'],
    [
      'relative and mailto links keep their text and lose their address',
      '[rel](/path) [mail](mailto:a@b.example) [web](https://example.com/)',
      true,
      '<p><a target="_blank" rel="noopener noreferrer">rel</a> <a target="_blank" rel="noopener noreferrer">mail</a> ' +
        '<a href="https://example.com/" target="_blank" rel="noopener noreferrer">web</a></p>\n',
    ],
  ])('%s', (_name, text, markdown, want) => expect(renderAnswer(text, markdown)).toBe(want));

  it('keeps a table with its column alignment', () => {
    const html = renderAnswer('| 곡 | 연도 |\n|:--|--:|\n| 봄 | 2020 |', true);
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect([...doc.querySelectorAll('th, td')].map((c) => [c.textContent, c.getAttribute('align')])).toEqual([
      ['곡', 'left'],
      ['연도', 'right'],
      ['봄', 'left'],
      ['2020', 'right'],
    ]);
  });

  it('shows an answer nested too deep for the Markdown parser as plain text', () => {
    const text = `${'>'.repeat(20_000)} deep`;
    const html = renderAnswer(text, true);
    expect(html.endsWith('&gt;&gt; deep')).toBe(true);
    expect(html).not.toContain('<blockquote>');
  });
});
