import { describe, expect, it } from 'vitest';
import { readLyricsCache, storeLyrics, writeLyricsCache } from './lyricsCache';
import type { LyricsHit } from './lyricsText';

const hit = (site: string, plain = 'la'): LyricsHit => ({ site, plain, synced: '', url: '' });

describe('readLyricsCache', () => {
  it.each<[string, string | null, [string, string[]][]]>([
    ['no file', null, []],
    ['torn text', '[["a|b",[{"site":"lrclib"', []],
    ['not a list', '{"a|b":[]}', []],
    [
      'malformed pairs dropped',
      JSON.stringify([
        'a|b',
        ['a|b'],
        ['', [hit('lrclib')]],
        [7, [hit('lrclib')]],
        ['x|y', 'text'],
        ['x|y', []],
        ['ok|one', [hit('lrclib')], 'extra'],
        ['ok|two', [hit('genius')]],
      ]),
      [['ok|two', ['genius']]],
    ],
    [
      'malformed hits dropped, the rest kept',
      JSON.stringify([['a|b', [null, { site: 'lrclib' }, { ...hit('lrclib'), synced: 3 }, { ...hit(''), plain: 'x' }, hit('lyricsovh'), [1]]]]),
      [['a|b', ['lyricsovh']]],
    ],
    ['a key listed twice counts where it came last', JSON.stringify([['a|b', [hit('lrclib')]], ['c|d', [hit('genius')]], ['a|b', [hit('netease')]]]), [['c|d', ['genius']], ['a|b', ['netease']]]],
  ])('%s', (_name, text, expected) => {
    expect([...readLyricsCache(text)].map(([k, hits]) => [k, hits.map((h) => h.site)])).toEqual(expected);
  });

  it('keeps the newest 30 of a longer file', () => {
    const text = JSON.stringify(Array.from({ length: 33 }, (_, i) => [`k${i}`, [hit('lrclib')]]));
    const keys = [...readLyricsCache(text).keys()];
    expect([keys.length, keys[0], keys[29]]).toEqual([30, 'k3', 'k32']);
  });
});

describe('storeLyrics', () => {
  it('moves a stored song to the newest end and keeps 30', () => {
    const cache = readLyricsCache(JSON.stringify(Array.from({ length: 30 }, (_, i) => [`k${i}`, [hit('lrclib')]])));
    storeLyrics(cache, 'k0', [hit('genius')]);
    expect([...cache.keys()].slice(-2)).toEqual(['k29', 'k0']);
    storeLyrics(cache, 'new', [hit('lrclib')]);
    const keys = [...cache.keys()];
    expect([keys.length, keys[0], keys[29]]).toEqual([30, 'k2', 'new']);
  });

  it('writes what it reads back', () => {
    const cache = new Map<string, LyricsHit[]>();
    storeLyrics(cache, 'a|b', [{ site: 'lrclib', plain: 'p "q"\n', synced: '[00:01.00]x', url: 'https://lrclib.net/api/get?x=1' }]);
    const text = writeLyricsCache(cache);
    expect(text).toBe('[["a|b",[{"site":"lrclib","plain":"p \\"q\\"\\n","synced":"[00:01.00]x","url":"https://lrclib.net/api/get?x=1"}]]]');
    expect(readLyricsCache(text)).toEqual(cache);
  });
});
