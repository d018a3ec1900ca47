// Every menu redraw colours each service it lists: `serviceHue` over 200 ids, against the
// floor of looking the same ids up in a position map that is already built.
import { bench, describe, vi } from 'vitest';

vi.mock('../shell/commandApi', () => ({ commandApi: { storeRead: async () => null, storeWrite: async () => null } }));

import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { serviceHue } from './registry';

const RUNS = { time: 400, warmupTime: 100 };

const s = defaultSettings();
for (let p = 0; p < 8; p++) {
  s.aiProviders.push({ id: `p${p}`, name: `Provider ${p}`, baseUrl: `https://p${p}.example/v1`, models: Array.from({ length: 20 }, (_, m) => `vendor/model-${m}`) });
}
s.aiServices = Array.from({ length: 30 }, (_, i) => `prov:p${i % 8}:vendor/model-${i}`);
s.transServices = ['google', 'deepl', ...s.aiServices.slice(0, 10)];
s.transByTab = { lyrics: ['papago', 'google'], comments: null, facts: ['mymemory'] };
settingsStore.s = s;

const ids = Array.from({ length: 200 }, (_, i) => `prov:p${i % 8}:vendor/model-${i % 20}`);
const positions = new Map(ids.map((id, i) => [id, i]));

describe('serviceHue over 200 ids', () => {
  bench('floor: look up a built position map', () => {
    let sum = 0;
    for (const id of ids) sum += positions.get(id) ?? 0;
    if (sum < 0) throw new Error('unreachable');
  }, RUNS);
  bench('serviceHue', () => {
    let sum = 0;
    for (const id of ids) sum += serviceHue(id);
    if (sum < 0) throw new Error('unreachable');
  }, RUNS);
});
