import { describe, expect, it } from 'vitest';
import { answersHidden, cardsShown, chatHistory, freshCard, killFrom, questionLabel, reviveInto, songContextPreamble, type TemplateVars } from './chatText';
import type { AiMode, AnswerCard, CardState, ChatTurn } from './chatTypes';

const vars = (v: Partial<TemplateVars>): TemplateVars => ({ artist: '', title: '', album: '', video: '', channel: '', lyrics: '', ...v });
const TAIL = '\n\n위 곡에 대한 질문입니다. 질문한 언어로 답해 주세요.\n질문: ';

describe('songContextPreamble', () => {
  it.each([
    ['no title and no video', vars({ artist: 'IU' }), ''],
    ['title only', vars({ title: 'Love' }), `[지금 듣고 있는 곡]\n곡: Love${TAIL}`],
    ['artist and title', vars({ artist: 'IU', title: 'Love' }), `[지금 듣고 있는 곡]\n곡: IU - Love${TAIL}`],
    ['video without a channel', vars({ video: 'IU Live' }), `[지금 듣고 있는 곡]\nYouTube 영상: IU Live${TAIL}`],
    [
      'everything, lyrics trimmed',
      vars({ artist: 'IU', title: 'Love', video: 'IU Live', channel: 'IU Official', lyrics: '  la la\nla  ' }),
      `[지금 듣고 있는 곡]\n곡: IU - Love\nYouTube 영상: IU Live (채널: IU Official)\n가사 앞부분:\nla la\nla${TAIL}`,
    ],
  ])('%s', (_name, v, want) => {
    expect(songContextPreamble(v)).toBe(want);
  });

  it('takes the first 1200 characters of the lyrics', () => {
    const text = songContextPreamble(vars({ title: 'T', lyrics: `${'가'.repeat(1200)}나` }));
    expect(text).toContain(`가사 앞부분:\n${'가'.repeat(1200)}${TAIL}`);
  });
});

describe('questionLabel', () => {
  it.each([
    ['  short  question ', ' short question '],
    ['1234567890123456', '1234567890123456'],
    ['12345678901234567', '123456789012345…'],
    ['line\n\tbreaks and more words', 'line breaks and…'],
    ['😀'.repeat(17), `${'😀'.repeat(15)}…`],
  ])('%j → %j', (text, want) => {
    expect(questionLabel(text)).toBe(want);
  });
});

function card(tag: string, state: CardState, text = '', pinned = false): AnswerCard {
  return { ...freshCard(tag, tag, false), state, text, pinned };
}
const turn = (cards: AnswerCard[], sent = 'q'): ChatTurn => ({ id: sent, q: sent, sent, cards, run: 0, at: 0 });

describe('chatHistory', () => {
  it('keeps the 8 turns before, skips turns without a finished answer, prefers the same service', () => {
    const turns = Array.from({ length: 11 }, (_, i) =>
      turn([card('A', i === 5 ? 'err' : 'done', `a${i}`), card('B', 'done', `b${i}`)], `q${i}`),
    );
    turns[4] = turn([card('A', 'err'), card('B', 'err')], 'q4');
    const history = chatHistory(turns, 10, 'A');
    expect(history.filter((m) => m.role === 'user').map((m) => m.content)).toEqual(['q2', 'q3', 'q5', 'q6', 'q7', 'q8', 'q9']);
    expect(history.slice(0, 2)).toEqual([
      { role: 'user', content: 'q2' },
      { role: 'assistant', content: 'a2' },
    ]);
    // Service A failed in turn 5: the first finished answer stands in.
    expect(history[5]).toEqual({ role: 'assistant', content: 'b5' });
    expect(chatHistory(turns, 0, 'A')).toEqual([]);
  });

  it('cuts each earlier answer to 6000 characters', () => {
    const long = 'x'.repeat(6001);
    expect(chatHistory([turn([card('A', 'done', long)])], 1, 'A')[1].content).toHaveLength(6000);
  });
});

describe('cardsShown and answersHidden', () => {
  const cases: [string, AiMode, CardState[], boolean[], string[], number][] = [
    ['all shows every card', 'all', ['wait', 'stream', 'done'], [false, false, false], ['0', '1', '2'], 0],
    ['single: the first finished answer', 'single', ['stream', 'done', 'done'], [false, false, false], ['1'], 2],
    ['single: the first streaming one when none is done', 'single', ['err', 'stream', 'stream'], [false, false, false], ['1'], 1],
    ['fallback: pinned cards follow the lead', 'fallback', ['done', 'err', 'stream'], [false, true, true], ['0', '1', '2'], 0],
    ['the lead is not shown twice when pinned', 'single', ['wait', 'done', 'done'], [false, true, false], ['1'], 1],
    ['nothing answered: only the pinned cards', 'single', ['err', 'wait', 'err'], [false, false, true], ['2'], 0],
  ];
  it.each(cases)('%s', (_name, mode, states, pinned, shown, hidden) => {
    const t = turn(states.map((s, i) => card(String(i), s, '', pinned[i])));
    expect(cardsShown(t, mode).map((c) => c.tag)).toEqual(shown);
    expect(answersHidden(t, mode)).toBe(hidden);
  });
});

describe('killFrom and reviveInto', () => {
  it('puts a service back at its old place, or at the end when that place is gone', () => {
    let state = { list: ['A', 'B', 'C', 'D'], killed: [{ tag: 'B', at: 9 }] };
    state = killFrom(state.list, state.killed, 'B');
    expect(state).toEqual({ list: ['A', 'C', 'D'], killed: [{ tag: 'B', at: 1 }] });
    expect(reviveInto(state.list, state.killed, 'B')).toEqual({ list: ['A', 'B', 'C', 'D'], killed: [] });

    state = killFrom(state.list, state.killed, 'D');
    state = killFrom(state.list, state.killed, 'C');
    expect(state.list).toEqual(['A']);
    expect(reviveInto(state.list, state.killed, 'D')).toEqual({ list: ['A', 'D'], killed: [{ tag: 'B', at: 1 }, { tag: 'C', at: 1 }] });
    // Already back in the list (added by hand): only the record goes.
    expect(reviveInto(['A', 'C'], state.killed, 'C')).toEqual({ list: ['A', 'C'], killed: [{ tag: 'B', at: 1 }, { tag: 'D', at: 2 }] });
    expect(reviveInto(['A'], [], 'Z')).toEqual({ list: ['A', 'Z'], killed: [] });
  });
});
