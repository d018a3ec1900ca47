// Saving "ai-threads.json" at its cap: 200 songs of 10 turns, three answers each, against
// JSON.stringify of the same records as the floor. The store's records sit behind Svelte's state
// proxies, so that form is measured too, and the store's way: a memo per song, where a save
// after one answer makes only that song's record again.
import { bench, describe } from 'vitest';
import { threadsFileText, THREADS_MAX_SONGS } from './chatFiles';
import { freshCard } from './chatText';
import { observed } from '../test/chatTestStubs.svelte';
import { memoSavedSong } from './songRecord.svelte';
import type { CardState, ChatTurn, SongThreads } from './chatTypes';

const RUNS = { time: 800, warmupTime: 150 };
const ANSWER = '이 곡은 떠나간 사람을 그리워하는 마음을 담고 있습니다. **후렴**에서는 반복되는 표현으로 감정을 쌓아 올립니다.\n'.repeat(12);
const STATES: CardState[] = ['done', 'err', 'done'];

function turns(song: number): ChatTurn[] {
  return Array.from({ length: 10 }, (_, t) => ({
    id: `id-${song}-${t}`,
    q: `질문 ${t}`,
    sent: `[지금 듣고 있는 곡]\n곡: Artist ${song} - Title ${song}\n\n질문: 질문 ${t}`,
    run: 1,
    at: song * 100 + t,
    cards: STATES.map((state, c) => ({
      ...freshCard(`prov:p${c}:model-${c}`, `Model ${c}`, true),
      state,
      text: state === 'done' ? ANSWER : '',
      error: state === 'err' ? 'HTTP 503 Service Unavailable' : '',
      ms: 4200,
    })),
  }));
}

const plain = new Map<string, SongThreads>();
for (let s = 0; s < THREADS_MAX_SONGS; s++) {
  plain.set(`artist ${s}|title ${s}`, { at: s, threads: [{ key: 'p:pmtgfu8y0evdya', label: '가사 의미', promptId: 'pmtgfu8y0evdya', turns: turns(s), at: s }] });
}
const proxied = new Map([...plain].map(([k, v]) => [k, observed(structuredClone(v))]));
const asObject = Object.fromEntries(plain);
const memo = memoSavedSong();
const lastSong = [...proxied.values()].at(-1)!;
let flip = 0;

console.log(`ai-threads.json at the cap: ${(threadsFileText(plain).length / 1e6).toFixed(2)} M characters`);

describe('saving ai-threads.json, 200 songs × 10 turns', () => {
  bench('floor: JSON.stringify of the same records', () => {
    if (JSON.stringify(asObject).length < 10) throw new Error('unreachable');
  }, RUNS);
  bench('threadsFileText, plain records', () => {
    if (threadsFileText(plain).length < 10) throw new Error('unreachable');
  }, RUNS);
  bench('threadsFileText, state proxies', () => {
    if (threadsFileText(proxied).length < 10) throw new Error('unreachable');
  }, RUNS);
  bench('threadsFileText, state proxies through the memo, one song changed', () => {
    lastSong.threads[0].turns[9].cards[0].text = ANSWER + String(flip++ % 2);
    if (threadsFileText(proxied, memo).length < 10) throw new Error('unreachable');
  }, RUNS);
});
