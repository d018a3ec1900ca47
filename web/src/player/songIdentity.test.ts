import { describe, expect, it } from 'vitest';
import {
  chapterAt,
  cleanChannelName,
  foldText,
  identifySong,
  isLivePerformance,
  isTrackNumber,
  isVideoLabel,
  leadingArtist,
  matchKey,
  noiseLabels,
  parseChapters,
  stripNoise,
  stripTrackNumber,
  stripVideoLabels,
  stripVideoWords,
  videoWords,
  type Chapter,
} from './songIdentity';

describe('isTrackNumber', () => {
  it.each([
    ['03', true],
    ['A1', true],
    ['track 2', true],
    ['Track2', true],
    ['trk 12', true],
    ['1-05', true],
    ['2.11', true],
    ['no.7', true],
    ['No 7', true],
    ['B12.', true],
    ['d100', true],
    ['2011', false],
    ['E1', false],
    ['Intro', false],
    ['', false],
    ['1-2-3', false],
  ])('%j -> %s', (text, yes) => expect(isTrackNumber(text)).toBe(yes));
});

describe('stripTrackNumber', () => {
  it.each([
    ['A1 - Song', 'Song'],
    ['1. 2. Song', 'Song'],
    ['  07) Song', 'Song'],
    ['b2_Song', 'Song'],
    ['12 \u2013 Song', 'Song'],
    ['03.', '03.'],
    ['1999 - x', '1999 - x'],
    ['99 Luftballons', '99 Luftballons'],
    ['Track 2 - Song', 'Track 2 - Song'],
    ['1 \u2014 Song', '1 \u2014 Song'],
    ['1. 2345. Song', '2345. Song'],
  ])('%j -> %j', (text, out) => expect(stripTrackNumber(text)).toBe(out));
});

describe('isVideoLabel', () => {
  it.each([
    ['Official Video 2020', true],
    ['HD', true],
    ['MV', true],
    ['M/V', true],
    ['with lyrics', true],
    ['공식 뮤직비디오', true],
    ['1080p', true],
    ['Official Music Video - 4K Remastered', true],
    ['2019', false],
    ['Music', false],
    ['Full Version', false],
    ['Official Video 1899', false],
    ['Official Video Part 2', false],
    ['', false],
    [' - ', false],
  ])('%j -> %s', (text, yes) => expect(isVideoLabel(text)).toBe(yes));

  it('keeps all thirty-seven label words', () => expect(videoWords.size).toBe(37));
});

describe('stripVideoLabels', () => {
  it.each([
    ['Song (Official Video) [HD]', 'Song'],
    ['Song with lyrics in description', 'Song'],
    ['Song w/ lyrics', 'Song'],
    ['Song with Lyrics on the Description', 'Song'],
    ['Song WITH LYRICS', 'Song'],
    ['Song [MV] with lyrics (HD)', 'Song'],
    ['Song (2019)', 'Song (2019)'],
    ['Song (Official Video) (Live)', 'Song (Official Video) (Live)'],
    ['(Official Video)', '(Official Video)'],
    ['Song (a) b)', 'Song (a) b)'],
    ['Songwith lyrics', 'Songwith lyrics'],
    ['Song with lyrics in', 'Song with lyrics in'],
    ['  Song  ', 'Song'],
  ])('%j -> %j', (text, out) => expect(stripVideoLabels(text)).toBe(out));
});

describe('noiseLabels', () => {
  it.each([
    ['2011 Remaster', true],
    ['2011Remastered', true],
    ['Re-Mastered', true],
    ['Digital Remaster', true],
    ['2009 Digital Remaster', true],
    ['Mono', true],
    ['Live at Wembley', true],
    ['Live', true],
    ['Single Edit', true],
    ['Radio Mix', true],
    ['Extended Mix', true],
    ['Deluxe Edition', true],
    ['Bonus Track', true],
    ['25th Anniversary Edition', true],
    ['Anniversary', true],
    ['Acoustic', true],
    ['Re-recorded 2015', true],
    ['Official Music Video', true],
    ['Visualiser', true],
    ['1999 Version', true],
    ['Take 2', true],
    ['Alternate Take', true],
    ['feat. X', true],
    ['ft X', true],
    ['Featuring X and Y', true],
    ['with X', true],
    ['prod. by X', true],
    ['Cover by X', true],
    ['Club Mix', true],
    ["Live '79", true],
    ['Demo \u201979', true],
    ['12.31.1999', true],
    ['1/2/99', true],
    ['Liverpool', false],
    ['Feature', false],
    ['Remix of a Remix song', false],
    ['Part 2', false],
    ['Mixtape', false],
    ['2011', false],
    ['Bye', false],
  ])('%j -> %s', (text, yes) => expect(noiseLabels.test(text)).toBe(yes));
});

describe('stripNoise', () => {
  it.each([
    ['Song (2011 Remaster)', 'Song'],
    ['Song (feat. X)', 'Song'],
    ['Song [Live] (Remastered)', 'Song'],
    ['Song (Official Video)', 'Song'],
    ['Song - Remastered 2011', 'Song - Remastered 2011'],
    ['(Live)', '(Live)'],
    ['Stand with Me', 'Stand'],
    ['Song feat. A with B', 'Song'],
    ['Song FT. A', 'Song'],
    ['Song (Part 2)', 'Song (Part 2)'],
    ['Song with', 'Song with'],
    ['Withering', 'Withering'],
  ])('%j -> %j', (text, out) => expect(stripNoise(text)).toBe(out));
});

describe('cleanChannelName', () => {
  it.each([
    ['Artist - Topic', 'Artist'],
    ['Artist-topic', 'Artist'],
    ['ArtistVEVO', 'Artist'],
    ['Artist vevo', 'Artist'],
    ['Artist Official', 'Artist'],
    ['Artist Official Channel', 'Artist'],
    ['아이유 공식 채널', '아이유'],
    ['아이유공식', '아이유'],
    ['Artist TV', 'Artist'],
    ['Artist Channel', 'Artist'],
    ['VEVO', 'VEVO'],
    ['TV', 'TV'],
    ['ArtistTV', 'ArtistTV'],
    ['  Band  ', 'Band'],
  ])('%j -> %j', (text, out) => expect(cleanChannelName(text)).toBe(out));
});

describe('stripVideoWords', () => {
  it.each([
    ['Artist - Song (Official Video) [HD]', 'Artist - Song'],
    ['Song | Official Lyric Video', 'Song'],
    ['Song lyricsvideo', 'Song'],
    ['Song M/V', 'Song'],
    ['Song musicvideo 4K', 'Song'],
    ['Song w/', 'Song'],
    ['Song (unclosed', 'Song (unclosed'],
    ['Videogame Song', 'Videogame Song'],
    ['(Official Video)', ''],
    ['- Song -', 'Song'],
  ])('%j -> %j', (text, out) => expect(stripVideoWords(text)).toBe(out));
});

describe('foldText and matchKey', () => {
  it.each([
    ['Beyonc\u00e9', 'Beyonce'],
    ['Beyonce\u0301', 'Beyonce'],
    ['Simon & Garfunkel', 'Simon and Garfunkel'],
    ['Simon&Garfunkel', 'Simon and Garfunkel'],
    ['Don\u2019t Stop', 'Dont Stop'],
    ['"Quoted"  -  Title!', 'Quoted Title'],
    ['\uFF21\uFF22\uFF23', 'ABC'],
    ['아이유 - 좋은 날', '아이유 좋은 날'],
  ])('foldText %j -> %j', (text, out) => expect(foldText(text)).toBe(out));

  it('matchKey folds, drops video words and lower-cases', () => {
    expect(matchKey('BEYONC\u00c9 (Official Video)')).toBe('beyonce');
    expect(matchKey('Guns N\u2019 Roses - Official')).toBe('guns n roses');
  });
});

describe('leadingArtist', () => {
  it.each([
    ['My Band Song Title', 'My Band', { artist: 'My Band', title: 'Song Title' }],
    ['My Band 03. Song (HD)', 'Folder\nMy Band', { artist: 'My Band', title: 'Song' }],
    ['My Band: Song', 'Best of - My Band', { artist: 'My Band:', title: 'Song' }],
    ['My Band', 'My Band', null],
    ['Song Title', 'My Band', null],
    ['AB Song', 'AB', null],
    ['My Band Song', '', null],
  ])('%j in %j', (title, context, out) => expect(leadingArtist(title, context)).toEqual(out));
});

describe('identifySong', () => {
  const release =
    'Provided to YouTube by Label\n\nSong \u00b7 Artist A \u00b7 Artist B\n\nAlbum\n\n\u2117 2020';
  it.each([
    ['swaps Title - Artist', ['Title - Artist', 'Artist'], { artist: 'Artist', title: 'Title' }],
    ['keeps Artist - Title', ['Artist - Title', 'Artist'], { artist: 'Artist', title: 'Title' }],
    ['drops a track-number piece', ['Artist - 03 - Title'], { artist: 'Artist', title: 'Title' }],
    ['joins later pieces', ['A - B - C (Official Video)'], { artist: 'A', title: 'B - C' }],
    [
      'cleans the title of a dash split',
      ['Artist \u2013 1. Title [MV]'],
      { artist: 'Artist', title: 'Title' },
    ],
    [
      'chapter title wins',
      ['Artist - Full Album', 'Ch', '', { start: 0, title: 'Other - Song' }],
      { artist: 'Other', title: 'Song' },
    ],
    [
      'release description',
      ['Song (Official Audio)', 'Label', release],
      { artist: 'Artist A', title: 'Song' },
    ],
    ['release description, empty title', ['', 'Label', release], { artist: 'Artist A', title: 'Song' }],
    [
      'release description ignored for a chapter',
      ['x', 'Chan', release, { start: 0, title: 'Intro' }],
      { artist: 'Chan', title: 'Intro' },
    ],
    ['title by artist', ['Song by The Band', 'The Band'], { artist: 'The Band', title: 'Song' }],
    [
      'by needs the whole artist token',
      ['Song by Band', 'Bandits'],
      { artist: 'Bandits', title: 'Song by Band' },
    ],
    [
      'leading artist from the context',
      ['My Band Song Title', 'Uploader', '', null, 'My Band'],
      { artist: 'My Band', title: 'Song Title' },
    ],
    ['unspaced dash', ['Artist-Song Title', 'Artist'], { artist: 'Artist', title: 'Song Title' }],
    [
      'unspaced dash inside a hyphenated name',
      ['Jay-Z Song', 'Jay-Z'],
      { artist: 'Jay-Z', title: 'Jay-Z Song' },
    ],
    ['channel fallback', ['Song (Official Video)', 'Artist - Topic'], { artist: 'Artist', title: 'Song' }],
    ['nothing at all', [''], { artist: '', title: '' }],
  ] as [string, Parameters<typeof identifySong>, unknown][])('%s', (_name, args, out) =>
    expect(identifySong(...args)).toEqual(out),
  );
});

describe('song and song key of realistic videos', () => {
  // The song key is stored in the lyrics cache and the AI threads: a change here orphans data.
  const songKey = (title: string, channel: string, description = '', context = '') => {
    const song = identifySong(title, channel, description, null, context);
    const artist = stripNoise(song.artist);
    const t = stripNoise(song.title);
    return [song, t ? `${artist.toLowerCase()}|${t.toLowerCase()}` : ''];
  };
  it.each([
    [
      ['Queen - Bohemian Rhapsody (Official Video Remastered)', 'Queen Official'],
      { artist: 'Queen', title: 'Bohemian Rhapsody' },
      'queen|bohemian rhapsody',
    ],
    [
      ['IU(아이유) _ Good Day(좋은 날) MV', '1theK (원더케이)'],
      { artist: '1theK (원더케이)', title: 'IU(아이유) _ Good Day(좋은 날) MV' },
      '1thek (원더케이)|iu(아이유) _ good day(좋은 날) mv',
    ],
    [
      ['[MV] IU(아이유) - Blueming(블루밍)', '1theK (원더케이)'],
      { artist: '[MV] IU(아이유)', title: 'Blueming(블루밍)' },
      '[mv] iu(아이유)|blueming(블루밍)',
    ],
    [
      ['Bad Guy', 'Billie Eilish - Topic', 'Provided to YouTube by Interscope\n\nbad guy · Billie Eilish\n\nWHEN WE ALL FALL ASLEEP'],
      { artist: 'Billie Eilish', title: 'Bad Guy' },
      'billie eilish|bad guy',
    ],
    [
      ['Hotel California (2013 Remaster)', 'Eagles - Topic'],
      { artist: 'Eagles', title: 'Hotel California' },
      'eagles|hotel california',
    ],
    [
      ['Daft Punk - Get Lucky (Official Audio) ft. Pharrell Williams, Nile Rodgers', 'DaftPunkVEVO'],
      { artist: 'Daft Punk', title: 'Get Lucky (Official Audio) ft. Pharrell Williams, Nile Rodgers' },
      'daft punk|get lucky (official audio)',
    ],
    [
      ['Yesterday (Remastered 2009) - The Beatles', 'The Beatles'],
      { artist: 'The Beatles', title: 'Yesterday' },
      'the beatles|yesterday',
    ],
    [
      ['Nirvana - Smells Like Teen Spirit (Live at Reading 1992)', 'Nirvana'],
      { artist: 'Nirvana', title: 'Smells Like Teen Spirit (Live at Reading 1992)' },
      'nirvana|smells like teen spirit',
    ],
    [
      ['Shape of You by Ed Sheeran [Lyrics]', 'Lyrics Hub', '', 'Ed Sheeran'],
      { artist: 'Ed Sheeran', title: 'Shape of You' },
      'ed sheeran|shape of you',
    ],
    [
      ['Shape of You by Ed Sheeran', 'Ed Sheeran'],
      { artist: 'Ed Sheeran', title: 'Shape of You' },
      'ed sheeran|shape of you',
    ],
    [
      ['BTS (방탄소년단) \'Dynamite\' Official MV', 'HYBE LABELS'],
      { artist: 'HYBE LABELS', title: "BTS (방탄소년단) 'Dynamite' Official MV" },
      "hybe labels|bts (방탄소년단) 'dynamite' official mv",
    ],
    [
      ['(Official Video)', 'Some Channel'],
      { artist: 'Some', title: '(Official Video)' },
      'some|(official video)',
    ],
    [['', 'Someone'], { artist: 'Someone', title: '' }, ''],
  ] as [[string, string, string?, string?], unknown, string][])('%j', (args, song, key) =>
    expect(songKey(...args)).toEqual([song, key]),
  );
});

describe('isLivePerformance', () => {
  it.each([
    ['Song (Live at Wembley)', true],
    ['MTV Unplugged', true],
    ['In Concert 1982', true],
    ['Concert Hall Recording', true],
    ['Alive', false],
    ['Liverpool', false],
    ['Song', false],
  ])('%j -> %s', (text, yes) => expect(isLivePerformance(text)).toBe(yes));
});

describe('parseChapters', () => {
  const starts = (description: string) =>
    parseChapters(description).map((c) => [c.start, c.title]);
  it.each([
    ['two lines are not enough', '0:00 A\n3:10 B', []],
    ['a step back discards all', '0:00 A\n3:10 B\n2:59 C', []],
    ['an equal start discards all', '0:00 A\n3:10 B\n3:10 C', []],
    [
      'numbered, bracketed, hour stamps and a final dash',
      '1. (00:00) Intro -\r\n2. (04:12) Next\n3. (1:02:03) Last',
      [[0, 'Intro'], [252, 'Next'], [3723, 'Last']],
    ],
    [
      'separators, other text between, no start at 0',
      'Tracklist:\n\n[0:30] - One\n1) 2:00 \u2014 Two\n  03:00 :: Three  \nThanks 4:00',
      [[30, 'One'], [120, 'Two'], [180, 'Three']],
    ],
    [
      'a line whose title ends up empty is skipped',
      '0:00 A\n1:00 -\n2:00 B\n3:00 C',
      [[0, 'A'], [120, 'B'], [180, 'C']],
    ],
    ['a time at the end is no chapter', 'A 0:00\nB 1:00\nC 2:00', []],
    ['seconds need two digits', '0:0 A\n1:0 B\n2:0 C', []],
  ])('%s', (_name, description, out) => expect(starts(description)).toEqual(out));
});

describe('chapterAt', () => {
  const chapters: Chapter[] = [
    { start: 10, title: 'A' },
    { start: 252, title: 'B' },
    { start: 400, title: 'C' },
  ];
  it.each([
    [0, null],
    [9.75, 'A'],
    [251.7, 'A'],
    [251.8, 'B'],
    [399.9, 'C'],
    [10_000, 'C'],
  ])('at %s s -> %s', (time, title) => expect(chapterAt(chapters, time)?.title ?? null).toBe(title));

  it('answers the same object while the chapter lasts', () => {
    expect(chapterAt(chapters, 300)).toBe(chapters[1]);
    expect(chapterAt(chapters, 350)).toBe(chapterAt(chapters, 300));
    expect(chapterAt([], 5)).toBeNull();
  });
});
