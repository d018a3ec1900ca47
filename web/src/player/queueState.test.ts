import { describe, expect, it } from 'vitest';
import { embedErrorText, parseQueueState, resumeAt, shuffled, sourceKey } from './queueState';

const ID = (c: string) => c.repeat(11);
const saved = (o: object) => JSON.stringify(o);
const track = (c: string, extra: object = {}) => ({ key: `k${c}`, videoId: ID(c), title: c, channel: '', thumb: 't', src: { kind: 'search', name: 's' }, ...extra });

describe('resumeAt', () => {
  it.each([
    [95, 100, 0, 'under 10 s left'],
    [960, 1000, 0, 'over 95 %'],
    [120.9, 0, 120, 'unknown length: the whole second'],
    [120.9, 'x', 120, 'a length that is no number counts as unknown'],
    [0, 300, 0, 'the start'],
    [-5, 300, 0, 'before the start'],
    ['60', 300, 0, 'a time that is no number'],
    [Number.NaN, 300, 0, 'NaN'],
    [89, 100, 89, 'just over 10 s left and under 95 %'],
    [950, 1000, 950, 'exactly 95 % and 50 s left'],
  ] as [unknown, unknown, number, string][])('resumeAt(%s, %s) = %s (%s)', (time, duration, want) => {
    expect(resumeAt(time, duration)).toBe(want);
  });
});

describe('sourceKey', () => {
  it.each([
    [{ kind: 'playlist' as const, name: 'n', listId: 'PL', libId: 'L' }, 'L'],
    [{ kind: 'playlist' as const, name: 'n', listId: 'PL' }, 'PL'],
    [{ kind: 'search' as const, name: 'n' }, 'n'],
    [{ kind: 'clip' as const, name: 'n', libId: '' }, ''],
    [undefined, ''],
  ])('%j -> %j', (src, want) => {
    expect(sourceKey(src)).toBe(want);
  });
});

describe('embedErrorText', () => {
  it.each([
    [101, '영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다'],
    [150, '영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다'],
    [100, '영상을 찾을 수 없습니다(삭제 또는 비공개)'],
    [2, '잘못된 영상 ID입니다'],
    [5, '이 기기에서 재생할 수 없는 영상입니다'],
    [-1, '재생 오류 (-1)'],
  ])('%i', (code, want) => expect(embedErrorText(code)).toBe(want));
});

describe('shuffled', () => {
  it('keeps every element once and leaves the input alone', () => {
    const input = [1, 2, 3, 4, 5];
    const out = shuffled(input);
    expect([...out].sort()).toEqual(input);
    expect(input).toEqual([1, 2, 3, 4, 5]);
  });

  it('can put every element first (a swap per position down to index 1)', () => {
    // random() just under 1 picks the last index each step: identity; 0 rotates the first to the end.
    expect(shuffled([1, 2, 3], () => 0.999)).toEqual([1, 2, 3]);
    expect(shuffled([1, 2, 3], () => 0)).toEqual([2, 3, 1]);
  });
});

describe('parseQueueState', () => {
  it('takes a sound saved queue over as it stands', () => {
    const state = { tracks: [track('a'), track('b'), track('c')], order: [2, 0, 1], pos: 1, queued: 1, title: 'T', time: 42.5, duration: 200 };
    expect(parseQueueState(saved(state))).toEqual(state);
  });

  it.each([
    ['no order: every track in turn', { tracks: [track('a'), track('b')], pos: 1 }, { order: [0, 1], pos: 1, queued: 0 }],
    ['no pos: the first entry', { tracks: [track('a'), track('b')], order: [1, 0] }, { order: [1, 0], pos: 0 }],
    ['pos past the end: the last entry', { tracks: [track('a'), track('b')], order: [0, 1], pos: 9 }, { pos: 1 }],
    ['negative pos: the first entry', { tracks: [track('a'), track('b')], order: [0, 1], pos: -3 }, { pos: 0 }],
    ['out-of-range and repeated entries dropped', { tracks: [track('a'), track('b')], order: [5, 1, 1, -1, 'x', 0], pos: 1 }, { order: [1, 0], pos: 0 }],
    ['entries before pos dropped: the same track stays current', { tracks: [track('a'), track('b'), track('c')], order: [7, 8, 2, 0], pos: 2 }, { order: [2, 0], pos: 0 }],
    ['a track without a usable video id goes with its entries', { tracks: [track('a'), { videoId: 'short' }, 7, track('d')], order: [1, 0, 2, 3], pos: 0 }, { order: [0, 1], pos: 0 }],
    ['a dropped current entry: the next one kept', { tracks: [track('a'), { videoId: 'bad' }, track('c')], order: [0, 1, 2], pos: 1 }, { order: [0, 1], pos: 1 }],
    ['queued cut to the entries after pos', { tracks: [track('a'), track('b')], order: [0, 1], pos: 1, queued: 5 }, { queued: 0 }],
    ['negative queued: 0', { tracks: [track('a'), track('b')], order: [0, 1], pos: 0, queued: -2 }, { queued: 0 }],
    ['times that are no numbers: 0', { tracks: [track('a')], time: '12', duration: null }, { time: 0, duration: 0 }],
  ])('%s', (_what, stored, want) => {
    expect(parseQueueState(saved(stored))).toMatchObject(want);
  });

  it('fills what a track lacks and keeps the rest of the track as it was', () => {
    const state = parseQueueState(saved({ tracks: [{ videoId: ID('a'), src: { kind: 'odd', listId: 3, path: ['F', 2] } }] }));
    expect(state?.tracks[0]).toMatchObject({ videoId: ID('a'), title: '', channel: '', thumb: expect.stringContaining(`/vi/${ID('a')}/mqdefault.jpg`), src: { kind: 'search', name: '', path: ['F'] } });
    expect(state?.tracks[0].key).toMatch(/./);
  });

  it.each([
    ['null', 'null'],
    ['no tracks', saved({ order: [0] })],
    ['an empty list', saved({ tracks: [], order: [] })],
    ['tracks that is no list', saved({ tracks: { a: 1 } })],
    ['nothing playable left', saved({ tracks: [{ videoId: 'x' }], order: [0] })],
    ['an order that names nothing', saved({ tracks: [track('a')], order: [3, 4] })],
  ])('has no queue for %s', (_what, raw) => {
    expect(parseQueueState(raw)).toBeNull();
  });

  it('throws on torn text, so the caller can say so', () => {
    expect(() => parseQueueState('{"tracks":[{"videoId":"aaaaaaaaaaa"')).toThrow();
  });
});
