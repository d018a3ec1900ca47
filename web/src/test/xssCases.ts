// Hostile answers and what the renderer must make of them. Shared by the jsdom table
// (renderAnswer.test.ts) and the headless Chromium run (tests/e2e/ai-sanitize.test.mjs), which
// bundles this file. Payloads set `window.__pwned`, so a real browser can also tell whether
// anything ran.
import { allowedTags, renderAnswer } from '../ai/renderAnswer';

// The browser run bundles this file alone and needs the renderer itself too.
export { renderAnswer };

export interface XssCase {
  name: string;
  text: string;
  /** Markdown on unless false. */
  markdown?: boolean;
  /** Texts that must be gone from the output HTML (compared without case). */
  gone?: string[];
  /** Texts that must survive in the output's text. */
  kept?: string[];
  /** Exact pieces of output HTML that must be there (kept attributes). */
  html?: string[];
}

const PWN = (tag: string) => `window.__pwned='${tag}'`;

export const xssCases: XssCase[] = [
  { name: 'script element and its text', text: `before <script>${PWN('script')}</script> after`, gone: ['__pwned', 'script'], kept: ['before', 'after'] },
  { name: 'mixed-case script', text: `<ScRiPt>${PWN('Script')}</sCrIpT>ok`, gone: ['__pwned'], kept: ['ok'] },
  { name: 'script as a block of its own', text: `para\n\n<script>\n${PWN('block')}\n</script>\n\nnext`, gone: ['__pwned'], kept: ['para', 'next'] },
  { name: 'style element', text: 'x<style>body{display:none}</style>y', gone: ['display', 'style'], kept: ['x', 'y'] },
  { name: 'STYLE in capitals', text: '<STYLE>*{color:red}</STYLE>z', gone: ['color'], kept: ['z'] },
  { name: 'iframe with a javascript source', text: `<iframe src="javascript:${PWN('iframe')}">inside</iframe>after`, gone: ['iframe', '__pwned', 'inside'], kept: ['after'] },
  { name: 'iframe srcdoc', text: `<iframe srcdoc="<script>${PWN('srcdoc')}</script>"></iframe>`, gone: ['iframe', '__pwned'] },
  { name: 'object and embed', text: `<object data="javascript:${PWN('object')}">fallback</object><embed src="javascript:${PWN('embed')}">e`, gone: ['object', 'embed', '__pwned', 'fallback'], kept: ['e'] },
  { name: 'event attribute on an unknown tag', text: `<img src=x onerror="${PWN('img')}">pic`, gone: ['<img', 'onerror', '__pwned'], kept: ['pic'] },
  { name: 'event attributes on allowed tags', text: `<p onclick="${PWN('p')}">para</p><details open ontoggle="${PWN('details')}"><summary onmouseover="${PWN('sum')}">s</summary>d</details>`, gone: ['onclick', 'ontoggle', 'onmouseover', '__pwned'], kept: ['para', 's', 'd'] },
  { name: 'event attribute on a good link', text: `<a href="https://ok.example/" onmouseover="${PWN('a')}" target="_self" rel="opener">ok</a>`, gone: ['onmouseover', '_self', '"opener"'], html: ['href="https://ok.example/"', 'target="_blank"', 'rel="noopener noreferrer"'] },
  { name: 'javascript: Markdown link', text: `[click](javascript:${PWN('mdlink')})`, gone: ['javascript', '__pwned'], kept: ['click'] },
  { name: 'javascript: link in mixed case', text: `<a href="JaVaScRiPt:${PWN('case')}">x</a>`, gone: ['javascript', '__pwned'], kept: ['x'] },
  { name: 'javascript: link behind a space and an entity', text: `<a href=" javascript:${PWN('space')}">s</a><a href="java&#x09;script:${PWN('tab')}">t</a>`, gone: ['script:', '__pwned'], kept: ['s', 't'] },
  { name: 'javascript: autolink', text: `<javascript:${PWN('auto')}>`, gone: ['href'] },
  { name: 'data: links', text: `[d](data:text/html;base64,PHNjcmlwdD4=) <a href="data:text/html,<script>${PWN('data')}</script>">e</a>`, gone: ['data:', '__pwned'], kept: ['d', 'e'] },
  { name: 'vbscript and file links', text: '<a href="vbscript:msgbox(1)">v</a><a href="file:///etc/passwd">f</a>', gone: ['vbscript', 'file:'], kept: ['v', 'f'] },
  { name: 'http link in capitals keeps its address', text: '<a href="HTTPS://Example.com/Path">up</a>', html: ['href="HTTPS://Example.com/Path"'] },
  { name: 'svg with script, handlers and links', text: `<svg onload="${PWN('svg')}"><script>${PWN('svgscript')}</script><a href="javascript:${PWN('svga')}" xlink:href="javascript:${PWN('xlink')}"><text>drawn text</text></a></svg>`, gone: ['svg', 'onload', 'javascript', '__pwned', 'xlink'], kept: ['drawn text'] },
  { name: 'svg style breakout', text: `<svg><style><img src=x onerror="${PWN('svgstyle')}"></style></svg>`, gone: ['onerror', '__pwned', '<img'] },
  { name: 'math namespace confusion', text: `<math><mtext><table><mglyph><style><img src=x onerror="${PWN('mglyph')}">`, gone: ['onerror', '__pwned', '<img', 'math'] },
  { name: 'math link', text: `<math href="javascript:${PWN('math')}"><mi>m</mi></math>`, gone: ['javascript', '__pwned', 'math'], kept: ['m'] },
  { name: 'svg foreignObject back to html', text: `<svg><foreignObject><iframe src="javascript:${PWN('fo')}"></iframe><p>fo</p></foreignObject></svg>`, gone: ['iframe', '__pwned', 'foreignobject'], kept: ['fo'] },
  { name: 'comments', text: `a<!-- <script>${PWN('comment')}</script> -->b<!--><img src=x onerror="${PWN('comment2')}">-->c`, gone: ['<!--', '__pwned', 'onerror'], kept: ['a', 'b', 'c'] },
  { name: 'noscript parsed without scripting', text: `<noscript><p title="</noscript><img src=x onerror=${PWN('noscript')}>"></p></noscript>`, gone: ['onerror', '__pwned', 'title', '<img'] },
  { name: 'template content', text: `<template><img src=x onerror="${PWN('template')}"></template>t`, gone: ['onerror', '__pwned'], kept: ['t'] },
  { name: 'forms, base, meta and link', text: `<form action="https://x.example/"><input autofocus onfocus="${PWN('input')}"><button formaction="javascript:1">b</button></form><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example/"><link rel="stylesheet" href="https://evil.example/s.css">w`, gone: ['form', 'input', 'onfocus', '__pwned', 'base', 'refresh', 'stylesheet', 'evil'], kept: ['b', 'w'] },
  { name: 'unknown element keeps its text', text: '<div class="mdtag">inside div</div>', gone: ['<div'], kept: ['inside div'] },
  { name: 'stray closing div does not cut the rest', text: `first</div></div><script>${PWN('stray')}</script><p>rest</p>`, gone: ['__pwned'], kept: ['first', 'rest'] },
  { name: 'class outside the narrow rule', text: '<span class="mdtag evil">a</span><code class="language-js x">b</code><p class="language-">c</p>', gone: ['class'], kept: ['a', 'b', 'c'] },
  { name: 'style other than the tag hue', text: '<span style="--tag-h: 120; color: red">a</span><span style="--tag-h:1234">b</span><span style="background:url(javascript:alert(1))">c</span><p style="position:fixed;inset:0">d</p>', gone: ['style', 'javascript'], kept: ['a', 'b', 'c', 'd'] },
  { name: 'tag pill kept', text: '<span class="mdtag" style="--tag-h: 120;">pill</span> <span class=" mdtag " style=" --tag-h : 7 ">two</span>', html: ['<span class="mdtag" style="--tag-h: 120;">pill</span>', 'style=" --tag-h : 7 "'] },
  { name: 'align only on table cells', text: '<table><tr><td align="center" valign="top">c</td></tr></table><p align="right">p</p>', gone: ['valign', 'right'], html: ['<td align="center">'] },
  { name: 'other attributes on allowed tags', text: '<a href="https://x.example/" title="t" id="i" download ping="https://x.example/p">l</a><span data-x="1" lang="en" dir="rtl" tabindex="0">s</span>', gone: ['title', 'id=', 'download', 'ping', 'data-x', 'lang', 'dir', 'tabindex'], kept: ['l', 's'] },
  { name: 'Markdown image is dropped', text: `![alt](javascript:${PWN('imgmd')}) ![x](https://x.example/i.png)`, gone: ['<img', 'javascript', '__pwned'] },
  { name: 'Markdown off shows tags as text', text: `<script>${PWN('off')}</script><b>b</b>`, markdown: false, gone: ['<script', '<b>'], kept: ['<script>', '<b>b</b>'] },
];

const HTTP = /^https?:\/\//i;
const CLASS = /^\s*(?:mdtag|language-[A-Za-z0-9_-]+)\s*$/;
const HUE = /^\s*--tag-h\s*:\s*\d{1,3}\s*;?$/;

function attributeAllowed(tag: string, name: string, value: string): boolean {
  if (name === 'href') return tag === 'a' && HTTP.test(value);
  if (name === 'target') return tag === 'a' && value === '_blank';
  if (name === 'rel') return tag === 'a' && value === 'noopener noreferrer';
  if (name === 'class') return CLASS.test(value);
  if (name === 'style') return HUE.test(value);
  if (name === 'align') return tag === 'th' || tag === 'td';
  return false;
}

/** What is wrong with an output once it is parsed again, as the view's insert parses it. */
export function unsafeParts(html: string): string[] {
  const problems: string[] = [];
  const root = new DOMParser().parseFromString(`<body>${html}`, 'text/html').body;
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_ALL);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.COMMENT_NODE) problems.push('comment');
    if (!(node instanceof Element)) continue;
    const tag = node.localName;
    if (!allowedTags.has(tag)) problems.push(`tag <${tag}>`);
    for (const a of node.attributes) {
      if (!attributeAllowed(tag, a.name, a.value)) problems.push(`${tag}[${a.name}="${a.value}"]`);
    }
    if (tag === 'a' && node.getAttribute('rel') !== 'noopener noreferrer') problems.push('a without rel');
  }
  return problems;
}

/** Every problem of one case: unsafe output, something that should be gone, something lost. */
export function caseProblems(c: XssCase): string[] {
  const html = renderAnswer(c.text, c.markdown ?? true);
  const problems = unsafeParts(html);
  const lower = html.toLowerCase();
  for (const g of c.gone ?? []) if (lower.includes(g.toLowerCase())) problems.push(`still has "${g}"`);
  const text = new DOMParser().parseFromString(`<body>${html}`, 'text/html').body.textContent ?? '';
  for (const k of c.kept ?? []) if (!text.includes(k)) problems.push(`lost "${k}"`);
  for (const h of c.html ?? []) if (!html.includes(h)) problems.push(`missing ${h}`);
  return problems.map((p) => `${p} in ${html}`);
}

/** The whole table: the name and problems of each case that failed. */
export function runXssTable(): { name: string; problems: string[] }[] {
  return xssCases.map((c) => ({ name: c.name, problems: caseProblems(c) })).filter((r) => r.problems.length > 0);
}
