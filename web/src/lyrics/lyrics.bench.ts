// Lyrics work on the page thread: parsing runs once per shown text, the line and word lookup on
// every player tick. Each group has a floor measured in the same run to read the figures against.
import { bench, describe, vi } from 'vitest';

vi.mock('../shell/commandApi', () => import('../test/testApi'));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.metaStub })));
vi.mock('../player/playerStore.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ playerStore: m.playerStub })));
vi.mock('./lyricsText', async (original) => {
  const real = await original<typeof import('./lyricsText')>();
  return { ...real, parseLrc: vi.fn(real.parseLrc) };
});

// The pure groups call the functions themselves; the counting wrapper keeps every result alive.
const { currentLineIndex, currentWordIndex, lyricQueryVariants, parseLrc, rankLyricsHits } = await vi.importActual<typeof import('./lyricsText')>('./lyricsText');
const counted = await import('./lyricsText');
const { LyricsStore } = await import('./lyricsStore.svelte');
const { metaStub, playerStub } = await import('../test/lyricsTestStubs.svelte');
const { foldText } = await import('../player/songIdentity');

// Warm enough that the parse is measured compiled, as it runs in a long session.
const RUNS = { time: 1000, warmupTime: 500, warmupIterations: 20 };
// The three-hour runs take a while each under the reactive runtime: a few are enough.
const LONG_RUNS = { time: 0, iterations: 4, warmupTime: 0, warmupIterations: 1 };

const stamp = (t: number) => {
  const m = Math.floor(t / 60);
  const s = t - m * 60;
  return `${String(m).padStart(2, '0')}:${s.toFixed(2).padStart(5, '0')}`;
};

/** 3,000 lines, each with ten karaoke words. */
const LRC = Array.from({ length: 3000 }, (_, i) => {
  const t = i * 2;
  const words = Array.from({ length: 10 }, (_, k) => `<${stamp(t + k * 0.2)}>word${k} `).join('');
  return `[${stamp(t)}]${words}`;
}).join('\n');
const LINES = parseLrc(LRC);

describe('parseLrc: 3,000 lines with ten word stamps each', () => {
  bench('floor: split the lines and find every stamp', () => {
    let n = 0;
    for (const line of LRC.split('\n')) n += line.match(/[[<]\d+:\d+\.\d+[\]>]/g)?.length ?? 0;
    if (n === 0) throw new Error('no stamps');
  }, RUNS);
  bench('parseLrc', () => {
    parseLrc(LRC);
  }, RUNS);
});

describe('one clock tick over those lines', () => {
  let clock = 0;
  bench('floor: read one line by index', () => {
    clock = (clock + 0.25) % 6000;
    if (LINES[Math.floor(clock / 2)] === undefined) throw new Error('none');
  }, RUNS);
  bench('currentLineIndex and currentWordIndex', () => {
    clock = (clock + 0.25) % 6000;
    const cur = currentLineIndex(LINES, clock);
    currentWordIndex(LINES[cur], clock);
  }, RUNS);
});

describe('36,000 clock updates through the store (three hours at 4 ticks a second)', () => {
  const store = new LyricsStore();
  // A synced hit in place, as after a load.
  store.hits = [{ site: 'lrclib', plain: '', synced: LRC, url: '' }];
  metaStub.set('Artist', 'Song');
  playerStub.current = { videoId: 'vid00000001' };
  void store.cur;
  bench('floor: 36,000 direct lookups', () => {
    for (let i = 0; i < 36_000; i++) currentWordIndex(LINES[currentLineIndex(LINES, i * 0.25)], i * 0.25);
  }, LONG_RUNS);
  bench('store: set the time, read cur and word', () => {
    vi.mocked(counted.parseLrc).mockClear();
    for (let i = 0; i < 36_000; i++) {
      playerStub.time = i * 0.25;
      void store.word;
    }
    if (vi.mocked(counted.parseLrc).mock.calls.length > 0) throw new Error('the clock parsed the text again');
  }, LONG_RUNS);
});

describe('rankLyricsHits: five hits of 500 words', () => {
  const vocabulary = Array.from({ length: 900 }, (_, i) => `w${i.toString(36)}x`);
  const hits = Array.from({ length: 5 }, (_, h) => ({
    site: ['lrclib', 'lyricsovh', 'netease', 'genius', 'chartlyrics'][h],
    plain: Array.from({ length: 500 }, (_, i) => `${i % 8 ? ' ' : '\n'}${vocabulary[(i * (h + 3) + h * 41) % vocabulary.length]}`).join(''),
    synced: '',
    url: '',
  }));
  const sites = ['lrclib', 'lyricsovh', 'netease', 'genius', 'chartlyrics'];
  bench('floor: lower-case and split the five texts', () => {
    for (const h of hits) h.plain.toLowerCase().split(/[^\p{L}\p{N}']+/u);
  }, RUNS);
  bench('rankLyricsHits', () => {
    rankLyricsHits(hits, sites, '');
  }, RUNS);
});

describe('lyricQueryVariants: hostile 5,000-character titles', () => {
  const titles = [
    '('.repeat(5000),
    '[a'.repeat(2500),
    `"${"a' ".repeat(1666)}`,
    '-'.repeat(5000),
    `${'a'.repeat(39)}-${'b '.repeat(2480)}`,
    ' - '.repeat(1666),
    '“'.repeat(5000),
    `a${' \t'.repeat(2500)}b`,
    `'${'.'.repeat(4990)}x' band`,
    `(${'a'.repeat(4998)}`,
  ];
  bench('floor: foldText of each title', () => {
    for (const t of titles) foldText(t);
  }, RUNS);
  bench('lyricQueryVariants', () => {
    for (const t of titles) lyricQueryVariants('Artist', t);
  }, RUNS);
});
