import { describe, expect, it } from 'vitest';
import { askPlaceholder, durationText, errorLine, reasoningTail } from './chatView';

describe('chat view texts', () => {
  it('formats what a card and the error menu show', () => {
    const cases: [string, string, string][] = [
      ['duration of a cached answer', durationText(0), ''],
      ['duration rounds to a tenth', durationText(1249), '1.2s'],
      ['error without the client prefix', errorLine('LLM HTTP 401: Invalid API key'), 'HTTP 401: Invalid API key'],
      ['an empty error', errorLine('  '), '응답 없음'],
      ['a long error is cut', errorLine('x'.repeat(300)), 'x'.repeat(120)],
      ['placeholder without a track', askPlaceholder(false, true, 'T'), '곡을 재생하면 질문할 수 있어요'],
      ['placeholder in follow mode', askPlaceholder(true, true, 'T'), '이어서 묻기…'],
      ['placeholder for a song', askPlaceholder(true, false, 'Harbor Lights'), '「Harbor Lights」에 대해 새 질문…'],
      ['placeholder without a title', askPlaceholder(true, false, ''), '「이 곡」에 대해 새 질문…'],
    ];
    for (const [what, got, want] of cases) expect(got, what).toBe(want);
  });

  it('keeps the last 400 characters of the reasoning without half a surrogate pair', () => {
    expect(reasoningTail('짧다')).toBe('짧다');
    const emoji = '🎧'.repeat(300); // 600 code units
    const tail = reasoningTail(emoji);
    expect(tail).toBe('🎧'.repeat(200));
    const odd = reasoningTail('x' + emoji.slice(0, 599));
    expect(odd.startsWith('\uDFA7')).toBe(false);
    expect(odd.length).toBeLessThanOrEqual(400);
  });
});
