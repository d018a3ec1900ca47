// @vitest-environment jsdom
// An answer is rendered again at every streamed piece. renderAnswer on answers of 2, 6 and
// 20 KB against two floors on the same input: the Markdown parser alone, and the HTML parser
// alone on the HTML it gives (so the ratio shows what the TeX pass and the cleaning add).
import { bench, describe } from 'vitest';
import { Marked } from 'marked';
import { renderAnswer } from './renderAnswer';
import { AnswerBlocks } from './answerBlocks';

const RUNS = { time: 1000, warmupTime: 200 };

// One section of a typical answer: a heading, a paragraph with bold and TeX, a list, a table,
// a code block and a quote (about 1 KB).
const SECTION = `### 곡 해설

이 곡은 **2019년**에 발표된 싱글로, 템포가 $120 \\times 2$ 로 빨라지는 후렴이 특징입니다.
가사는 이별 \\rightarrow 회복의 흐름을 따르며, 화자는 $20^\\circ$ 의 겨울밤을 떠올립니다.

- **작사**: 김하늘, 이 곡의 *첫 번째* 협업
- **작곡**: Park Minjun ($\\approx$ 3분 40초)
- 피처링 <span class="mdtag" style="--tag-h: 200">R&B</span> <span class="mdtag">발라드</span>

| 구간 | 시간 | 분위기 |
|:--|--:|:-:|
| 1절 | 0:12 | 잔잔함 |
| 후렴 | 0:58 | 고조 |

\`\`\`text
verse -> chorus -> bridge
\`\`\`

> 「차가운 밤에도 너를 부른다」 — 두 번째 절의 한 줄은 \`x \\leq y\` 처럼 대비를 이룹니다.

`;

const answerOf = (bytes: number): string => {
  let text = '';
  while (new TextEncoder().encode(text).length < bytes) text += SECTION;
  return text;
};

const markdown = new Marked();
const toHtml = (text: string) => markdown.parse(text, { async: false, gfm: true, breaks: true });

for (const kb of [2, 6, 20]) {
  const text = answerOf(kb * 1024);
  const html = toHtml(text);
  describe(`renderAnswer, ${kb} KB answer`, () => {
    bench('floor: marked.parse alone', () => {
      if (toHtml(text).length === 0) throw new Error('empty');
    }, RUNS);
    bench('floor: DOMParser alone on its HTML', () => {
      if (!new DOMParser().parseFromString(html, 'text/html').body) throw new Error('no body');
    }, RUNS);
    bench('renderAnswer', () => {
      if (renderAnswer(text, true).length === 0) throw new Error('empty');
    }, RUNS);
  });
}

// A streamed answer is drawn once a frame from the text so far: every prefix, about a frame's
// worth of pieces apart. Drawing whole at each prefix against drawing only the changed blocks.
const STEP = 48;
const STREAM_RUNS = { time: 2000, iterations: 3, warmupIterations: 1, warmupTime: 0 };
for (const kb of [6, 20]) {
  const text = answerOf(kb * 1024);
  const prefixes = Array.from({ length: Math.ceil(text.length / STEP) }, (_, i) => text.slice(0, (i + 1) * STEP));
  describe(`streamed ${kb} KB answer, drawn at ${prefixes.length} prefixes`, () => {
    bench('renderAnswer of every prefix', () => {
      for (const prefix of prefixes) renderAnswer(prefix, true);
    }, STREAM_RUNS);
    bench('AnswerBlocks, changed blocks only', () => {
      const blocks = new AnswerBlocks();
      for (const prefix of prefixes) blocks.render(prefix);
    }, STREAM_RUNS);
  });
}
