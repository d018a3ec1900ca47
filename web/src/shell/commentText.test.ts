import { describe, expect, it } from 'vitest';
import {
  avatarLetter,
  combinePhase,
  endLine,
  groupCountFor,
  groupLines,
  groupSlice,
  groupTranslation,
  shownTranslations,
  showsOriginal,
  stampParts,
  type JobResults,
  type Phase,
} from './commentText';

describe('stampParts', () => {
  it('turns hour and minute stamps into seek targets and keeps the rest as text', () => {
    expect(stampParts('at 1:02:03 and 4:05!')).toEqual([
      { kind: 'text', text: 'at ' },
      { kind: 'stamp', text: '1:02:03', seconds: 3723 },
      { kind: 'text', text: ' and ' },
      { kind: 'stamp', text: '4:05', seconds: 245 },
      { kind: 'text', text: '!' },
    ]);
  });

  it.each([
    ['stamp alone', '12:34', [754]],
    ['two-digit hour', '10:00:01', [36001]],
    ['inside Korean text', '후렴 3:15 부분', [195]],
    ['one-digit seconds are no stamp', '3:5', []],
    ['three-digit minutes are no stamp', '123:45', []],
    ['glued to letters is no stamp', 'a3:15 3:15b', []],
    ['one-digit minutes after an hour', '1:2:33', [3753]],
    ['no digits', 'hello', []],
  ])('%s', (_name, text, seconds) => {
    const stamps = stampParts(text).filter((p) => p.kind === 'stamp');
    expect(stamps.map((p) => (p.kind === 'stamp' ? p.seconds : -1))).toEqual(seconds);
    // Nothing of the text is lost or repeated.
    expect(
      stampParts(text)
        .map((p) => p.text)
        .join(''),
    ).toBe(text);
  });

  it('keeps markup-like text as plain text parts', () => {
    const parts = stampParts('<img src=x onerror=alert(1)> 0:10');
    expect(parts[0]).toEqual({ kind: 'text', text: '<img src=x onerror=alert(1)> ' });
    expect(parts[1]).toEqual({ kind: 'stamp', text: '0:10', seconds: 10 });
  });
});

describe('groups', () => {
  it('makes one job per six comments', () => {
    expect([0, 1, 6, 7, 20].map(groupCountFor)).toEqual([0, 1, 1, 2, 4]);
    const items = Array.from({ length: 20 }, (_, i) => i);
    expect([0, 1, 2, 3].map((k) => groupSlice(items, k).length)).toEqual([6, 6, 6, 2]);
    expect(groupSlice(items, 3)).toEqual([18, 19]);
  });

  it('translates every line of every text and cuts the answer back per text', () => {
    const texts = ['a\nb', 'c', '', 'd\r\ne\nf'];
    expect(groupLines(texts)).toEqual(['a', 'b', 'c', '', 'd', 'e', 'f']);
    expect(groupTranslation(['A', 'B', 'C', '', 'D', 'E', 'F'], texts)).toEqual(['A\nB', 'C', '', 'D\nE\nF']);
    // A streaming answer that is still short gives short pieces, not shifted ones.
    expect(groupTranslation(['A', 'B', 'C'], texts)).toEqual(['A\nB', 'C', '', '']);
    expect(groupTranslation(undefined, texts)).toBeNull();
  });
});

describe('shownTranslations', () => {
  const texts = ['hello\nworld', 'same'];
  const job: JobResults = {
    results: {
      llm: ['안녕'], // still streaming: one of two lines so far
      google: ['안녕', '세상', 'same'],
      deepl: ['   ', '', '같음'],
    },
    status: { llm: 'loading', google: 'ok', deepl: 'ok' },
  };

  it('shows nothing in the original-only view', () => {
    expect(shownTranslations(job, ['google'], texts, 0, 'orig', false)).toEqual([]);
  });

  it('leaves out blank pieces and pieces equal to the original', () => {
    expect(shownTranslations(job, ['llm', 'google', 'deepl'], texts, 0, 'both', false)).toEqual([
      { service: 'llm', text: '안녕' },
      { service: 'google', text: '안녕\n세상' },
    ]);
    expect(shownTranslations(job, ['google', 'deepl'], texts, 1, 'both', false)).toEqual([{ service: 'deepl', text: '같음' }]);
  });

  it('with one service shown, an unfinished short answer gives way to a finished one', () => {
    expect(shownTranslations(job, ['llm', 'google'], texts, 0, 'both', true)).toEqual([{ service: 'google', text: '안녕\n세상' }]);
  });

  it('with one service shown and none qualifying, the first is kept', () => {
    const streaming: JobResults = { results: { a: ['x'], b: ['y'] }, status: { a: 'loading', b: 'loading' } };
    expect(shownTranslations(streaming, ['a', 'b'], texts, 0, 'both', true)).toEqual([{ service: 'a', text: 'x' }]);
  });

  it('hides the original only in the translation view with a translation shown', () => {
    expect(showsOriginal('trans', 1)).toBe(false);
    expect(showsOriginal('trans', 0)).toBe(true);
    expect(showsOriginal('both', 2)).toBe(true);
  });
});

describe('small texts', () => {
  it.each([
    [['idle', 'ok', 'run'], 'run'],
    [['fail', 'ok'], 'ok'],
    [['idle', 'fail'], 'fail'],
    [[], 'idle'],
  ] as [Phase[], Phase][])('combinePhase(%j) = %s', (phases, want) => {
    expect(combinePhase(phases)).toBe(want);
  });

  it.each([
    ['@someone', 'S'],
    ['name@x', 'N'],
    ['@@', '@'],
    ['가나', '가'],
    ['😀x', '😀'],
    ['', ''],
  ])('avatarLetter(%j) = %j', (author, want) => {
    expect(avatarLetter(author)).toBe(want);
  });

  it('ends the list with the count read and the count YouTube shows', () => {
    expect(endLine(1234, '')).toBe('댓글 1,234개 — 끝');
    expect(endLine(20, '5,678')).toBe('댓글 20개 — 끝 · YouTube 표시 5,678개');
  });
});
