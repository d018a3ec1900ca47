import { beforeAll, describe, expect, it } from 'vitest';
import {
  boldToStrong,
  failureText,
  fillTemplate,
  fnvHash,
  formatCompactCount,
  formatCount,
  formatDate,
  formatDuration,
  isKorean,
  needsTranslation,
  newId,
  parseCount,
  parseDateText,
  parseListId,
  parseNumberedReply,
  parseVideoId,
  playlistUrl,
  thumbnailUrl,
  watchUrl,
} from './text';

// Dates are local: fix the zone (Seoul, no daylight saving) and the clock.
process.env.TZ = 'Asia/Seoul';
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 16, 3, 30); // 2026-12-16 12:30 in Seoul

beforeAll(() => {
  expect(new Date(NOW).getTimezoneOffset()).toBe(-540);
});

describe('formatDuration', () => {
  it.each([
    [59.9, '0:59'],
    [3725.9, '1:02:05'],
    [-3, '0:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [600, '10:00'],
    [36000, '10:00:00'],
  ])('%s -> %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe('parseListId', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=RDabc', 'RDabc'],
    ['https://www.youtube.com/playlist?list=PLx_y-z&si=1', 'PLx_y-z'],
    ['  PL12345678  ', 'PL12345678'],
    ['PL1234567', ''],
    ['OLAK5uy_abcdefgh', 'OLAK5uy_abcdefgh'],
    ['XX12345678', ''],
    ['?list=', ''],
    ['', ''],
  ])('%j -> %j', (text, id) => expect(parseListId(text)).toBe(id));
});

describe('parseVideoId', () => {
  it.each([
    ['https://youtu.be/dQw4w9WgXcQ?t=5', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQXYZ', 'dQw4w9WgXcQ'],
    ['https://m.youtube.com/watch?feature=x&v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/shorts/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/live/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    [' dQw4w9WgXcQ ', 'dQw4w9WgXcQ'],
    ['dQw4w9WgXcQa', ''],
    ['https://www.youtube.com/watch?v=short', ''],
    ['', ''],
  ])('%j -> %j', (text, id) => expect(parseVideoId(text)).toBe(id));
});

describe('addresses', () => {
  it('build the YouTube page and thumbnail addresses', () => {
    expect(watchUrl('abc')).toBe('https://www.youtube.com/watch?v=abc');
    expect(playlistUrl('PLx')).toBe('https://www.youtube.com/playlist?list=PLx');
    expect(thumbnailUrl('abc')).toBe('https://i.ytimg.com/vi/abc/mqdefault.jpg');
    expect(thumbnailUrl('abc', 'hq')).toBe('https://i.ytimg.com/vi/abc/hqdefault.jpg');
  });
});

describe('parseCount', () => {
  it.each([
    ['1.2M views', 1_200_000],
    ['조회수 3.4만회', 34_000],
    ['1,234', 1234],
    ['2억', 200_000_000],
    ['5 k', 5000],
    ['3천', 3000],
    ['1.5B', 1_500_000_000],
    ['views', NaN],
    ['', NaN],
  ])('%j -> %s', (text, n) => expect(parseCount(text)).toBe(n));
});

describe('parseDateText', () => {
  it.each([
    ['3 weeks ago', NOW - 21 * DAY],
    ['3일 전', NOW - 3 * DAY],
    ['Streamed 2 hours ago', NOW - 2 * 3_600_000],
    ['5 min ago', NOW - 5 * 60_000],
    ['1.5 hours ago', NOW - 5_400_000],
    ['1 mo ago', NOW - 30 * DAY],
    ['2 years ago', NOW - 730 * DAY],
    ['10초 전', NOW - 10_000],
    ['1 s ago', NOW - 1000],
    ['Today', NOW],
    ['방금', NOW],
    ['yesterday', NOW - DAY],
    ['어제', NOW - DAY],
    ['2024. 5. 1', new Date(2024, 4, 1).getTime()],
    ['2024년 5월 1일', new Date(2024, 4, 1).getTime()],
    ['2023-12-31', new Date(2023, 11, 31).getTime()],
    ['Premiered Mar 3, 2024', new Date(2024, 2, 3).getTime()],
    ['gibberish', NaN],
    ['3 bananas ago', NaN],
    ['', NaN],
  ])('%j', (text, ms) => expect(parseDateText(text, NOW)).toBe(ms));
});

describe('formatDate', () => {
  it.each([
    ['2 years ago (edited)', '2024년 (수정됨)'],
    ['3개월 전', '2026. 09.'],
    ['yesterday', '2026. 12. 15.'],
    ['3일 전 (수정됨)', '2026. 12. 13. (수정됨)'],
    ['2024. 5. 1', '2024. 05. 01.'],
    ['gibberish', 'gibberish'],
    ['', ''],
  ])('%j -> %j', (text, shown) => expect(formatDate(text, NOW)).toBe(shown));
});

describe('counts', () => {
  it.each([
    [1234567, '1,234,567'],
    [12.6, '13'],
    [NaN, ''],
    ['1,234회', '1,234'],
    ['1234 views', '1,234'],
    ['1.2M views', '120만'],
    ['조회수 없음', ''],
  ])('formatCount(%j) -> %j', (value, text) => expect(formatCount(value)).toBe(text));

  it.each([
    [123_456_789, '1.2억'],
    [1_000_000_000, '10억'],
    [1_500_000_000, '15억'],
    [100_000_000, '1억'],
    [15_000, '2만'],
    [12_340_000, '1,234만'],
    [9_999, '9,999'],
    [-1, ''],
    ['3.4만', '3만'],
  ])('formatCompactCount(%j) -> %j', (value, text) => expect(formatCompactCount(value)).toBe(text));
});

describe('parseNumberedReply', () => {
  it.each([
    ['1| a\n2) b\n  more\n5| c', 3, ['a', 'b more', '']],
    ['**1.** x', 1, ['x']],
    ['**2**. y\n1 - z', 2, ['z', 'y']],
    ['preamble\n1: a\n1: again', 2, ['again', '']],
    ['1] a\n\n   \n2— b', 2, ['a', 'b']],
    ['', 2, ['', '']],
  ])('%j with %i slots', (text, n, slots) => expect(parseNumberedReply(text, n)).toEqual(slots));
});

describe('isKorean', () => {
  it.each([
    ['사랑 love', false],
    ['사랑해요 love', false],
    ['사랑합니다 love', true],
    ['', false],
    ['123 !!', false],
    ['안녕하세요', true],
  ])('%j -> %s', (text, korean) => expect(isKorean(text)).toBe(korean));
});

describe('needsTranslation', () => {
  it.each([
    ['Hello world', true],
    ['사랑합니다 love', false],
    ['', false],
    ['  \n\t', false],
    // No letters at all is not Korean, so it is sent.
    ['123 !!', true],
  ])('%j -> %s', (text, needed) => expect(needsTranslation(text)).toBe(needed));
});

describe('fillTemplate', () => {
  it('fills known names and keeps the others', () => {
    expect(fillTemplate('{artist} - {title} {x}', { artist: 'IU', title: '밤편지' })).toBe('IU - 밤편지 {x}');
    expect(fillTemplate('{toString} {a b}', {})).toBe('{toString} {a b}');
  });
});

describe('fnvHash and newId', () => {
  it.each([
    ['abc', '7aigaz'],
    ['', 'ztntfp'],
  ])('fnvHash(%j) -> %j', (text, hash) => expect(fnvHash(text)).toBe(hash));

  it('gives fresh ids', () => {
    const ids = new Set(Array.from({ length: 100 }, newId));
    expect(ids.size).toBe(100);
  });
});

describe('boldToStrong', () => {
  it.each([
    ['a **b c** d', 'a <strong>b c</strong> d'],
    ['`x **y** z` and **w**', '`x **y** z` and <strong>w</strong>'],
    ['```\n**keep**\n``` **go**', '```\n**keep**\n``` <strong>go</strong>'],
    ['** not bold**', '** not bold**'],
    ['**a*b**', '**a*b**'],
    ['**line\nbreak**', '**line\nbreak**'],
    ['****', '****'],
    ['**x**', '<strong>x</strong>'],
  ])('%j -> %j', (text, html) => expect(boldToStrong(text)).toBe(html));
});

describe('failureText', () => {
  it.each([
    ['a system text after what failed', 'No such file or directory (os error 2)', '폴더를 만들지 못했습니다: No such file or directory (os error 2)'],
    ['the message of an error thrown in the page', new Error('Write permission denied.'), '폴더를 만들지 못했습니다: Write permission denied.'],
    ['a text already in the program\'s words, kept whole', '절대 경로(또는 ~/…)를 입력하세요', '폴더를 만들지 못했습니다: 절대 경로(또는 ~/…)를 입력하세요'],
    ['blanks around the text dropped', '  Permission denied (os error 13)\n', '폴더를 만들지 못했습니다: Permission denied (os error 13)'],
    ['no text at all: what failed alone', '  ', '폴더를 만들지 못했습니다'],
    ['an empty error object', new Error(''), '폴더를 만들지 못했습니다'],
    ['any other value in its text form', 13, '폴더를 만들지 못했습니다: 13'],
  ])('puts %s', (_name, error, text) => {
    expect(failureText('폴더를 만들지 못했습니다', error)).toBe(text);
  });
});
