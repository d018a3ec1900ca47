// The song identity is derived for every track and chapter, and must stay linear on hostile
// titles and descriptions. Each group has a floor measured in the same run.
import { bench, describe } from 'vitest';
import { chapterAt, identifySong, parseChapters, stripNoise, type Chapter } from './songIdentity';

const RUNS = { time: 400, iterations: 8, warmupTime: 100, warmupIterations: 2 };

const artists = ['Queen', 'IU(아이유)', 'The Rovers', 'Daft Punk', 'Sigur Rós', 'BTS (방탄소년단)', 'Beyoncé'];
const songs = ['Bohemian Rhapsody', 'Good Day (좋은 날)', 'Over The Hill', 'Get Lucky', 'Hoppípolla', 'Dynamite'];
const shapes = [
  (a: string, s: string) => `${a} - ${s} (Official Video)`,
  (a: string, s: string) => `${s} (2011 Remaster)`,
  (a: string, s: string) => `[MV] ${a} _ ${s}`,
  (a: string, s: string) => `${s} by ${a} [Lyrics]`,
  (a: string, s: string) => `${a} - ${s} ft. Someone, Else (Live at Wembley) [HD]`,
  (a: string, s: string) => `${a}-${s} 4K`,
  (a: string, s: string) => `03. ${s} - ${a} (Audio)`,
];
const realistic = Array.from({ length: 10_000 }, (_, i) => {
  const a = artists[i % artists.length];
  const s = songs[(i >> 3) % songs.length];
  return { title: shapes[i % shapes.length](a, s) + (i % 13 === 0 ? ` #${i}` : ''), channel: i % 2 ? `${a} - Topic` : `${a}VEVO` };
});

describe('10,000 realistic titles', () => {
  bench('floor: lower-case and split at " - "', () => {
    for (const t of realistic) t.title.toLowerCase().split(' - ');
  }, RUNS);
  bench('identifySong, then stripNoise of both parts', () => {
    for (const t of realistic) {
      const song = identifySong(t.title, t.channel, '', null, 'My Band\nRock');
      stripNoise(song.artist);
      stripNoise(song.title);
    }
  }, RUNS);
});

// Inputs built to make a backtracking pattern go quadratic or worse.
const N = 5000;
const hostile: [string, string][] = [
  ['blanks', `a${' '.repeat(N)}b`],
  ['blanks then a dash', `a${' '.repeat(N)}-`],
  ['openers', '('.repeat(N)],
  ['closers', ')'.repeat(N)],
  ['groups', '(hd)'.repeat(N / 4)],
  ['dashes', '- '.repeat(N / 2)],
  ['words', 'with '.repeat(N / 5)],
  ['bys', ' by'.repeat(N / 3)],
  ['digits and dots', '1. '.repeat(N / 3)],
  ['letters', 'a'.repeat(N)],
  ['mixed', '아 - (x [ y '.repeat(N / 12)],
];
const description = (s: string) => `Provided to YouTube by x\n\n${s}\n${'0:00 '.repeat(N / 5)}\n${' \n'.repeat(N / 2)}`;

describe('hostile 5,000-character inputs', () => {
  bench('floor: lower-case every input', () => {
    for (const [, s] of hostile) s.toLowerCase();
  }, RUNS);
  for (const [name, s] of hostile) {
    bench(`${name}: identifySong, stripNoise, parseChapters`, () => {
      const song = identifySong(s, s, description(s), null, s);
      stripNoise(s);
      stripNoise(song.title);
      parseChapters(description(s));
      parseChapters(s);
    }, RUNS);
  }
});

describe('chapterAt, 100 chapters, one call per tick', () => {
  const chapters: Chapter[] = Array.from({ length: 100 }, (_, i) => ({ start: i * 180, title: `Song ${i}` }));
  let t = 0;
  bench('floor: read the last chapter', () => {
    t = (t + 0.25) % 18_000;
    void chapters[chapters.length - 1].start;
  });
  bench('chapterAt', () => {
    t = (t + 0.25) % 18_000;
    chapterAt(chapters, t);
  });
});
