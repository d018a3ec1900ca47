import { describe, expect, it } from 'vitest';
import { readThreadsFile, THREADS_MAX_SONGS, threadsFileText } from './chatFiles';
import { freshCard } from './chatText';
import type { CardState, ChatThread, SongThreads } from './chatTypes';

function thread(key: string, states: CardState[][]): ChatThread {
  return {
    key,
    label: key,
    promptId: '',
    at: 5,
    turns: states.map((cards, i) => ({
      id: `${key}-${i}`,
      q: `q${i}`,
      sent: `sent ${i}`,
      run: 3,
      at: i,
      cards: cards.map((state, j) => ({ ...freshCard(`s${j}`, `S${j}`, false), state, text: `t${j}`, reasoning: 'r', chatId: 9, startedAt: 7, ms: 40 })),
    })),
  };
}

describe('threadsFileText', () => {
  it('keeps the 200 newest songs with turns and only finished cards, reduced', () => {
    const songs = new Map<string, SongThreads>();
    songs.set('empty|song', { at: 10_000, threads: [thread('p:x', [])] });
    for (let i = 0; i < THREADS_MAX_SONGS + 1; i++) songs.set(`a|song ${i}`, { at: i, threads: [thread('p:x', [['done']])] });
    songs.set('mixed|song', { at: 9_000, threads: [thread('q:1', [['wait', 'stream', 'done', 'err', 'skip']]), thread('p:y', [])] });

    const file = JSON.parse(threadsFileText(songs)) as Record<string, SongThreads>;
    const keys = Object.keys(file);
    expect(keys).toHaveLength(THREADS_MAX_SONGS);
    expect(keys.slice(0, 2)).toEqual(['mixed|song', `a|song ${THREADS_MAX_SONGS}`]);
    expect(keys).not.toContain('empty|song');
    expect(keys).not.toContain('a|song 0');
    expect(keys).not.toContain('a|song 1');

    const mixed = file['mixed|song'];
    expect(mixed.threads.map((t) => t.key)).toEqual(['q:1', 'p:y']);
    expect(mixed.threads[0].turns[0]).toEqual({
      id: 'q:1-0',
      q: 'q0',
      sent: 'sent 0',
      run: 3,
      at: 0,
      cards: [
        { tag: 's2', label: 'S2', text: 't2', state: 'done', error: '', ms: 40, pinned: false },
        { tag: 's3', label: 'S3', text: 't3', state: 'err', error: '', ms: 40, pinned: false },
      ],
    });
  });
});

describe('readThreadsFile', () => {
  it('round trips with runs at 0 and cards unfolded, without reasoning or stream', () => {
    const songs = new Map<string, SongThreads>([['a|b', { at: 4, threads: [thread('p:x', [['done', 'err']])] }]]);
    const { songs: back, dropped } = readThreadsFile(threadsFileText(songs));
    expect(dropped).toBe(0);
    const turn = back.get('a|b')!.threads[0].turns[0];
    expect(turn.run).toBe(0);
    expect(turn.cards[0]).toEqual({ ...freshCard('s0', 'S0', true), text: 't0', state: 'done', ms: 40 });
    expect(turn.cards[1].state).toBe('err');
  });

  it('counts the records it cannot use and throws on a text that is no object', () => {
    const text = JSON.stringify({
      'a|b': { at: 1, threads: [{ key: 'p:x', turns: [{ id: 't', cards: [{ tag: 's', state: 'stream' }, 'junk'] }, 7] }, { label: 'no key' }] },
      'c|d': 'not a song',
    });
    const { songs, dropped } = readThreadsFile(text);
    expect(dropped).toBe(5);
    expect(songs.get('a|b')!.threads[0].turns[0].cards).toEqual([]);
    for (const bad of ['[]', 'null', '"x"', '{']) expect(() => readThreadsFile(bad)).toThrow();
  });
});
