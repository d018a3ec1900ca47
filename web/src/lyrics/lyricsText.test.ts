import { describe, expect, it } from 'vitest';
import {
  currentLineIndex,
  currentWordIndex,
  lyricQueryVariants,
  parseLrc,
  rankLyricsHits,
  type LyricsHit,
  type TimedLine,
} from './lyricsText';

const line = (t: number, text: string, words: [number, string][] | null = null): TimedLine => ({
  t,
  text,
  words: words && words.map(([wt, wtext]) => ({ t: wt, text: wtext })),
});

describe('parseLrc', () => {
  it.each<[string, string, TimedLine[]]>([
    ['empty text', '', []],
    [
      'tags skipped, repeated stamps without words',
      '[ar:X]\n[00:12.30]Hello\n[00:15.00][01:15.00]Chorus',
      [line(12.3, 'Hello'), line(15, 'Chorus'), line(75, 'Chorus')],
    ],
    [
      'word stamps: blanks belong to the word before',
      '[00:01.00]<00:01.00>Hel<00:01.50>lo <00:02.00>world',
      [line(1, 'Hello world', [[1, 'Hel'], [1.5, 'lo '], [2, 'world']])],
    ],
    [
      'text before the first word stamp is in the line, not a word',
      '[00:03.00]oh <00:03.20>yeah',
      [line(3, 'oh yeah', [[3.2, 'yeah']])],
    ],
    ['empty words dropped', '[00:01.00]<00:01.00><00:01.40>a', [line(1, 'a', [[1.4, 'a']])]],
    ['a repeated stamp drops word times', '[00:01.00][00:09.00]<00:01.00>a', [line(1, 'a'), line(9, 'a')]],
    ['fractions read as decimals', '[00:01.5]a\n[00:02.50]b\n[00:03.05]c', [line(1.5, 'a'), line(2.5, 'b'), line(3.05, 'c')]],
    ['a colon before the fraction', '[01:02:50]x', [line(62.5, 'x')]],
    ['a stamp alone is an instrumental gap', '[00:10.00]', [line(10, '')]],
    ['blanks before and between stamps', '  [00:01.00] [00:02.00]  twice  ', [line(1, 'twice'), line(2, 'twice')]],
    ['CRLF line ends', '[00:01.00]a\r\n[00:02.00]b\r\n', [line(1, 'a'), line(2, 'b')]],
    ['sorted by time, equal stamps keep text order', '[00:05.00]b\n[00:05.00]a\n[00:01.00]c', [line(1, 'c'), line(5, 'b'), line(5, 'a')]],
    ['a positive offset comes earlier and clamps at 0', '[offset:+500]\n[00:00.30]a\n[00:02.00]b', [line(0, 'a'), line(1.5, 'b')]],
    [
      'a negative offset comes later, words too',
      '[OFFSET: -500 ]\n[00:01.00]<00:01.00>a <00:01.20>b',
      [line(1.5, 'a b', [[1.5, 'a '], [1.7, 'b']])],
    ],
    ['a later offset replaces an earlier one', '[offset:1000]\n[00:03.00]a\n[offset:+500]', [line(2.5, 'a')]],
    ['words clamp at 0 too', '[offset:2000]\n[00:01.00]<00:01.00>a<00:03.00>b', [line(0, 'ab', [[0, 'a'], [1, 'b']])]],
  ])('%s', (_name, text, expected) => {
    const got = parseLrc(text);
    expect(got.map((l) => l.text)).toEqual(expected.map((l) => l.text));
    got.forEach((l, i) => {
      expect(l.t).toBeCloseTo(expected[i].t, 9);
      expect(l.words?.map((w) => w.text) ?? null).toEqual(expected[i].words?.map((w) => w.text) ?? null);
      l.words?.forEach((w, k) => expect(w.t).toBeCloseTo(expected[i].words![k].t, 9));
    });
  });
});

describe('currentLineIndex and currentWordIndex', () => {
  const lines = [line(1, 'a'), line(2, 'b'), line(2, 'c'), line(5, 'd')];
  it.each<[number, number]>([
    [0.5, -1],
    [1, 0],
    [1.99, 0],
    [2, 2],
    [4.9, 2],
    [500, 3],
  ])('line at %s is %s', (clock, index) => {
    expect(currentLineIndex(lines, clock)).toBe(index);
  });

  it('no lines give −1', () => {
    expect(currentLineIndex([], 3)).toBe(-1);
  });

  const sung = line(1, 'Hello world', [[1, 'Hel'], [1.5, 'lo '], [2, 'world']]);
  it.each<[string, TimedLine | null, number, number]>([
    ['no line', null, 3, -1],
    ['a line without words', line(1, 'x'), 3, -1],
    ['a line with no words left', line(1, '', []), 3, -1],
    ['before the first word', sung, 0.9, -1],
    ['exactly at a word', sung, 1.5, 1],
    ['between words', sung, 1.99, 1],
    ['after the last word', sung, 9, 2],
  ])('word: %s', (_name, l, clock, index) => {
    expect(currentWordIndex(l, clock)).toBe(index);
  });
});

describe('rankLyricsHits', () => {
  const hit = (site: string, plain: string, synced = ''): LyricsHit => ({ site, plain, synced, url: `https://${site}/x` });
  const sites = ['lrclib', 'lyricsovh', 'genius'];
  const sky = 'the sky is blue tonight and the stars shine over you';
  const rain = 'rain keeps falling down on every empty street in town';

  it.each<[string, LyricsHit[], string, string[]]>([
    ['site order alone', [hit('genius', sky), hit('lrclib', rain), hit('lyricsovh', 'other words here')], '', ['lrclib', 'lyricsovh', 'genius']],
    ['synced before site order', [hit('lrclib', sky), hit('genius', '', '[00:01.00]x')], '', ['genius', 'lrclib']],
    ['pinned before synced', [hit('lrclib', '', '[00:01.00]x'), hit('genius', sky)], 'genius', ['genius', 'lrclib']],
    // lyricsovh and genius agree with each other; lrclib stands alone.
    ['votes before site order', [hit('lrclib', rain), hit('lyricsovh', sky), hit('genius', `${sky} yeah`)], '', ['lyricsovh', 'genius', 'lrclib']],
    // Read with its stamps, the synced text would share too few words with the plain one to vote.
    [
      'word sets of synced text skip the stamps',
      [hit('lrclib', rain), hit('genius', 'sky blue\nstars shine'), hit('lyricsovh', '', '[00:12.34]sky blue\n[01:56.78]stars shine')],
      '',
      ['lyricsovh', 'genius', 'lrclib'],
    ],
    ['an unlisted site ranks with the first', [hit('netease', sky), hit('lrclib', rain)], '', ['netease', 'lrclib']],
    ['equal keys keep their order', [hit('netease', sky), hit('chartlyrics', rain)], '', ['netease', 'chartlyrics']],
  ])('%s', (_name, hits, pinned, order) => {
    expect(rankLyricsHits(hits, sites, pinned).map((h) => h.site)).toEqual(order);
  });

  it('counts votes by hit, not by site', () => {
    // Two hits of one site that agree vote for each other and outrank a lone first site.
    const ranked = rankLyricsHits([hit('lrclib', rain), hit('genius', sky), hit('genius', sky)], sites, '');
    expect(ranked.map((h) => h.plain)).toEqual([sky, sky, rain]);
  });
});

describe('lyricQueryVariants', () => {
  const pairs = (artist: string, title: string) => lyricQueryVariants(artist, title).map((v) => [v.artist, v.title]);

  it.each<[string, string, string, string[][]]>([
    [
      'a video label: no alt, the folded pair repeats',
      'Artist',
      'Song (Official Video)',
      [['Artist', 'Song (Official Video)'], ['Artist', 'Song'], ['Song', 'Artist'], ['', 'Song']],
    ],
    [
      'a bracketed name is tried as the artist',
      'Chan',
      'Song (John Smith)',
      [['Chan', 'Song (John Smith)'], ['John Smith', 'Song'], ['Chan', 'Song'], ['John Smith', 'Song (John Smith)'], ['Song', 'Chan'], ['', 'Song']],
    ],
    ['release noise in brackets is no artist', 'Chan', 'Song (2011 Remaster)', [['Chan', 'Song (2011 Remaster)'], ['Chan', 'Song'], ['Song', 'Chan'], ['', 'Song']]],
    ['karaoke in brackets is no artist', 'Chan', 'Song [Karaoke]', [['Chan', 'Song [Karaoke]'], ['Chan', 'Song'], ['Song', 'Chan'], ['', 'Song']]],
    [
      'spaced dashes, a track number dropped',
      'Chan',
      'Band - 03 - Song',
      [['Chan', 'Band - 03 - Song'], ['Chan', 'Song'], ['Chan', 'Band'], ['Band', 'Song'], ['Chan', 'Band 03 Song'], ['Band - 03 - Song', 'Chan'], ['', 'Band - 03 - Song'], ['', 'Band 03 Song']],
    ],
    [
      'an unspaced dash before a title with a blank',
      'Chan',
      'Band-Long Song',
      [['Chan', 'Band-Long Song'], ['Band', 'Long Song'], ['', 'Long Song'], ['Chan', 'Band Long Song'], ['Band-Long Song', 'Chan'], ['', 'Band-Long Song'], ['', 'Band Long Song']],
    ],
    ['an unspaced dash without a blank after it', 'Chan', 'AC-DC', [['Chan', 'AC-DC'], ['Chan', 'AC DC'], ['AC-DC', 'Chan'], ['', 'AC-DC'], ['', 'AC DC']]],
    ['"The" dropped from the folded artist', 'The Band', 'Song', [['The Band', 'Song'], ['Band', 'Song'], ['Song', 'The Band'], ['', 'Song']]],
    ['folded accents', 'Beyoncé', 'Café', [['Beyoncé', 'Café'], ['Beyonce', 'Cafe'], ['Café', 'Beyoncé'], ['', 'Café'], ['', 'Cafe']]],
    // Only the swapped pair has a title left; with no artist either, nothing is tried.
    ['an empty title', 'Artist', '   ', [['', 'Artist']]],
    ['an empty title and artist', '', '', []],
  ])('%s', (_name, artist, title, expected) => {
    expect(pairs(artist, title)).toEqual(expected);
  });

  it.each<[string, string, string[]]>([
    ['curly quotes', '\u201cMorning Song\u201d Some Band', ['Some Band', 'Morning Song']],
    ['an apostrophe inside the quoted title', "'Don't Stop' Band", ['Band', "Don't Stop"]],
    ['a dash and a full stop after the quote', '"Song." - Band', ['Band', 'Song']],
  ])('a quoted title first: %s', (_name, title, first) => {
    expect(pairs('Chan', title)[0]).toEqual(first);
  });

  it('lists every pair once, whatever its case', () => {
    const keys = pairs('ARTIST', 'artist - song').map(([a, t]) => `${a}|${t}`.toLowerCase());
    expect(new Set(keys).size).toBe(keys.length);
  });
});
