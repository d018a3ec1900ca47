import { describe, expect, it } from 'vitest';
import { fnvHash } from '../shell/text';
import { NUMBERED_INSTRUCTION, cacheKey, modelAnswer, numberedPrompt, partialAnswer, translatorAnswer } from './lines';

describe('numberedPrompt', () => {
  it.each([
    ['with a context', 'Artist - Song (노래 가사)', '참고 정보: Artist - Song (노래 가사)\n\n'],
    ['without one', '', ''],
  ])('%s', (_name, context, head) => {
    expect(numberedPrompt(['Hello', '', 'World'], context)).toBe(`${head}${NUMBERED_INSTRUCTION}\n\n1| Hello\n2| \n3| World`);
  });
});

describe('reading answers', () => {
  const three = ['one', 'two', 'three'];
  it.each<[string, (answer: string, lines: string[]) => string[], string[], string, string[]]>([
    ['a model numbering only lines 1 and 2 of 3', modelAnswer, three, '1| 하나\n2| 둘', ['하나', '둘', '']],
    ['a model ignoring the numbers: four lines for three', modelAnswer, three, '하나\n둘\n셋\n넷', ['하나', '둘', '셋']],
    ['a model writing on a blank line’s number', modelAnswer, ['one', '', 'three'], '1| 하나\n2| 끼어듦\n3| 셋', ['하나', '', '셋']],
    ['a model answering out of order, with a note line', modelAnswer, three, '3| 셋\n1| 하나\n  덧붙임', ['하나 덧붙임', '', '셋']],
    ['a translator answering fewer lines than sent', translatorAnswer, three, '하나\n둘', ['하나', '둘', '']],
    ['a translator filling a blank source line', translatorAnswer, ['one', ' ', 'three'], '하나\n뭔가\n셋\n넷', ['하나', '', '셋']],
  ])('%s', (_name, read, lines, answer, want) => {
    expect(read(answer, lines)).toEqual(want);
  });
});

describe('partialAnswer', () => {
  it.each<[string, string, string[] | null]>([
    ['no line feed yet', '1| 하나', null],
    ['a line feed only as the first character', '\n1| 하나', null],
    ['the unfinished last line left out', '1| 하나\n2| 두', ['하나', '', '']],
    ['every finished line', '1| 하나\n2| 둘\n', ['하나', '둘', '']],
  ])('%s', (_name, buffer, want) => {
    expect(partialAnswer(buffer, ['one', 'two', 'three'])).toEqual(want);
  });
});

describe('cacheKey', () => {
  it('holds the service, the hash of the joined lines and the line count', () => {
    expect(cacheKey('google', ['a', 'b'])).toBe(`v2|google|${fnvHash('a\nb')}|2`);
    expect(cacheKey('google', ['a\nb'])).not.toBe(cacheKey('google', ['a', 'b']));
  });
});
