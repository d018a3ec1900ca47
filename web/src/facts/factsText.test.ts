import { describe, expect, it } from 'vitest';
import { cleanFactsTitle, factsSourceLabel, sameSongfactsArtist, slugToTitle, songfactsArtistOf } from './factsText';

describe('cleanFactsTitle', () => {
  it.each([
    ['Dreamin’ Away', 'Dreaming Away'],
    ['“Dreamin’ Away”', 'Dreaming Away'],
    ["Runnin' Late", 'Running Late'],
    ["RUNNIN' late", 'RUNNing late'],
    ["in' alone", "in' alone"],
    ["Rollin'", 'Rolling'],
    ["Rock'n'Roll", "Rock'n'Roll"],
    ['  "Quoted"  ', 'Quoted'],
  ])('%s → %s', (input, want) => {
    expect(cleanFactsTitle(input)).toBe(want);
  });
});

describe('Songfacts addresses', () => {
  it.each([
    ['https://www.songfacts.com/facts/the-quiet-hours/harbor-lights', 'the-quiet-hours'],
    ['/facts/a/b', 'a'],
    ['/facts/a', ''],
    ['/facts//b', ''],
    ['', ''],
  ])('songfactsArtistOf(%s) = %s', (url, want) => {
    expect(songfactsArtistOf(url)).toBe(want);
  });

  it.each([
    ['the-quiet-hours', 'The Quiet Hours', true],
    ['quiet-hours-band', 'Quiet Hours', true],
    ['quiet', 'The Quiet Hours', true],
    ['someone-else', 'The Quiet Hours', false],
    ['', 'Anyone', false],
    ['abc', '노래', false],
  ])('sameSongfactsArtist(%s, %s) = %s', (segment, artist, want) => {
    expect(sameSongfactsArtist(segment, artist)).toBe(want);
  });

  it('names slugs and sources for display', () => {
    expect(slugToTitle('the-quiet-hours')).toBe('The Quiet Hours');
    expect(factsSourceLabel('wikipedia-ko')).toBe('위키백과');
    expect(factsSourceLabel('other')).toBe('other');
  });
});
