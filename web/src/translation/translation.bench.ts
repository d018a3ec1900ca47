// The translation engine's hot paths at lyrics size, each against a floor measured in the same
// run: the partial parse run every 120 ms while a model streams (against splitting the same
// buffer), jobs over 60 comment groups with instant services (against the bare engine calls),
// and storing then serialising a full cache (against JSON.stringify of the same pairs).
import { bench, describe, vi } from 'vitest';

vi.mock('../shell/commandApi', () => ({
  commandApi: {
    storeRead: async () => null,
    storeWrite: async () => null,
    translate: async (text: string) => text.toUpperCase(),
    aiChatStream: (_b: string, _k: string, _m: string, prompt: string) => ({
      id: 1,
      done: Promise.resolve(prompt.slice(prompt.indexOf('\n1| ') + 1)),
    }),
  },
}));

import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { translateLines, useCache } from './engine';
import { partialAnswer } from './lines';
import { CACHE_MAX, TransCache } from './transCache';
import { TranslationJob } from './translationJob.svelte';

const RUNS = { time: 600, warmupTime: 100 };

const source = Array.from({ length: 300 }, (_, i) => `line ${i} of a long song that goes on`);
const buffer = source.map((_, i) => `${i + 1}| 긴 노래의 ${i}번째 줄이 계속 이어집니다`).join('\n') + '\n301| 끝나지 않은';

describe('partial parse of a 300-line buffer', () => {
  bench('floor: split the buffer into lines', () => {
    if (buffer.split('\n').length < 300) throw new Error('unreachable');
  }, RUNS);
  bench('partialAnswer', () => {
    if (partialAnswer(buffer, source)!.length !== 300) throw new Error('unreachable');
  }, RUNS);
});

settingsStore.s = {
  ...defaultSettings(),
  aiProviders: [{ id: 'fast', name: 'Fast', baseUrl: 'http://127.0.0.1:9/v1', models: ['m'], free: true }],
};
const services = ['google', 'prov:fast:m'];
const groups = Array.from({ length: 60 }, (_, g) => Array.from({ length: 6 }, (_, c) => `comment ${g}-${c} with some words`));
const noWrites = () => new TransCache({ read: async () => null, write: async () => null });

describe('60 comment groups over two instant services', () => {
  bench('floor: the engine calls alone', async () => {
    useCache(noWrites());
    await Promise.all(groups.flatMap((lines) => services.map((s) => translateLines(lines, s, 'ctx', undefined, { lane: 'comments' }))));
  }, RUNS);
  bench('TranslationJob: until every result is published', async () => {
    useCache(noWrites());
    const jobs = groups.map(() => new TranslationJob('comments'));
    jobs.forEach((job, g) => job.run(groups[g], services, 'ctx'));
    // Every answer is a settled promise, so waiting in microtasks sees each result as it lands.
    const published = () => jobs.every((job) => Object.keys(job.status).length === 2 && job.busy === 0);
    for (let i = 0; i < 10_000 && !published(); i++) await Promise.resolve();
    if (!published()) throw new Error('results missing');
  }, RUNS);
});

const entries = Array.from({ length: CACHE_MAX }, (_, i): [string, string[]] => [`v2|google|${i.toString(36)}|6`, groups[i % 60]]);

describe('a full 300-entry cache', () => {
  bench('floor: JSON.stringify of the same pairs', () => {
    if (JSON.stringify(entries).length < 10) throw new Error('unreachable');
  }, RUNS);
  bench('store every entry, then serialise', () => {
    const cache = noWrites();
    for (const [key, list] of entries) cache.store(key, list);
    if (cache.serialise().length < 10) throw new Error('unreachable');
  }, RUNS);
});
