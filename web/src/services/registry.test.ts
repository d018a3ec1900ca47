import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  status: vi.fn(async (accounts: string[]): Promise<string[]> => accounts.map(() => '')),
}));

vi.mock('../shell/commandApi', () => ({
  commandApi: { secretsStatus: native.status, storeRead: vi.fn(async () => null), storeWrite: vi.fn(async () => null) },
}));

import { appInfo } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings, type AiProvider } from '../shell/settingsDefaults';
import { KILO_FREE_MODELS, OPENROUTER_BASE, keyHelp, placeKiloServices } from './catalog';
import { keyStatus, statusAccounts } from './keyStatus.svelte';
import {
  isServiceUsable,
  parseServiceId,
  providerBaseUrl,
  registryClock,
  reseatServices,
  resetAltUrls,
  resolveLlmService,
  serviceHue,
  serviceLabel,
  serviceListLabel,
  serviceShortLabel,
  serviceTitle,
  switchToAltUrl,
  usableServices,
} from './registry';
import { customFirst, pruneKeyless, quickKeysOnce } from '../ai/startupMigrations';

const kilo = KILO_FREE_MODELS.map((m) => `prov:kilo:${m}`);
const provider = (id: string, baseUrl: string, extra: Partial<AiProvider> = {}): AiProvider => ({
  id,
  name: id.toUpperCase(),
  baseUrl,
  models: ['m'],
  ...extra,
});

beforeEach(() => {
  settingsStore.s = defaultSettings();
  keyStatus.has = {};
  appInfo.mobile = false;
  resetAltUrls();
  registryClock.now = () => 1_000_000;
  native.status.mockReset();
  native.status.mockImplementation(async (accounts: string[]) => accounts.map(() => ''));
});

describe('parsing and resolution', () => {
  it.each([
    ['prov:freellmapi:auto:tavro-translate', { id: 'freellmapi', model: 'auto:tavro-translate' }],
    ['prov:nvidia', { id: 'nvidia', model: '' }],
    ['prov::m', { id: '', model: 'm' }],
    ['openrouter:x', null],
    ['google', null],
  ])('parseServiceId(%s)', (id, want) => expect(parseServiceId(id)).toEqual(want));

  it('resolves every form to its base, account and model, or to nothing', () => {
    settingsStore.s.aiProviders.push(
      provider('tmpl', 'https://{host}/v1'),
      provider('blank', '  '),
      provider('alt', 'https://a/v1', { altUrl: ' https://b/v1 ' }),
    );
    const cases: [string, unknown][] = [
      ['openrouter:google/x:free', { baseUrl: OPENROUTER_BASE, keyAccount: 'openrouter', model: 'google/x:free' }],
      ['prov:kilo:m:free', { baseUrl: 'https://api.kilo.ai/api/gateway/v1', keyAccount: '', model: 'm:free' }],
      ['prov:nvidia:a/b', { baseUrl: 'https://integrate.api.nvidia.com/v1', keyAccount: 'aiprov:nvidia', model: 'a/b' }],
      ['prov:alt:m', { baseUrl: 'https://a/v1', keyAccount: 'aiprov:alt', model: 'm' }],
      ['prov:tmpl:m', null],
      ['prov:blank:m', null],
      ['prov:nobody:m', null],
      ['deepl', null],
    ];
    for (const [id, want] of cases) expect(resolveLlmService(id), id).toEqual(want);
  });

  it('keeps the preset paths and the gateway id shape', () => {
    const bases = Object.fromEntries(settingsStore.s.aiProviders.map((p) => [p.id, new URL(p.baseUrl).pathname]));
    expect(bases).toEqual({ nvidia: '/v1', openrouter: '/api/v1', kilo: '/api/gateway/v1', llm7: '/v1', pollinations: '/openai' });
    expect(settingsStore.s.aiProviders.find((p) => p.id === 'llm7')?.models).toEqual(['fast', 'default']);
    expect(settingsStore.s.aiProviders.find((p) => p.id === 'nvidia')?.name).toBe('NVIDIA NIM');
  });
});

describe('usability', () => {
  const bases = {
    remote: 'https://api.example.com/v1',
    localhost: 'http://localhost:8080/v1',
    loopback: 'http://127.0.0.1:1234/v1',
    lan: 'http://192.168.0.7:8000/v1',
    tailnet: 'http://gpu-box.tail1234.ts.net:8000/v1',
  };
  // [base, key status, mobile, usable]
  const table: [keyof typeof bases, boolean | undefined, boolean, boolean][] = [
    ['remote', undefined, false, true],
    ['remote', true, false, true],
    ['remote', false, false, false],
    ['remote', undefined, true, true],
    ['remote', false, true, false],
    ['localhost', false, false, true],
    ['localhost', true, true, false],
    ['loopback', undefined, true, false],
    ['lan', false, false, true],
    ['lan', false, true, true],
    ['tailnet', false, true, true],
  ];
  it.each(table)('%s base, key %s, mobile %s → %s', (base, has, mobile, want) => {
    settingsStore.s.aiProviders.push(provider('p', bases[base]));
    if (has !== undefined) keyStatus.has = { 'aiprov:p': has };
    appInfo.mobile = mobile;
    expect(isServiceUsable('prov:p:m')).toBe(want);
  });

  it('free providers always, translators by their key, OpenRouter by its account', () => {
    keyStatus.has = { 'aiprov:kilo': false, deepl: false, libretranslate: false, papago: true, openrouter: false };
    const cases: [string, boolean][] = [
      ['prov:kilo:x', true],
      ['google', true],
      ['deepl', false],
      ['libretranslate', true],
      ['papago', true],
      ['amazon', true],
      ['openrouter:m', false],
      ['prov:ghost:m', false],
      ['nonsense', false],
    ];
    for (const [id, want] of cases) expect(isServiceUsable(id), id).toBe(want);
  });

  it('falls back to the defaults that resolve, without Kilo when it is off', () => {
    keyStatus.has = { 'aiprov:nvidia': false };
    expect(usableServices(['prov:nvidia:m', 'prov:ghost:m'], ['google'])).toEqual(['google']);
    settingsStore.s.kiloFree = false;
    settingsStore.s.aiProviders = settingsStore.s.aiProviders.filter((p) => p.id !== 'pollinations');
    expect(usableServices(['prov:nvidia:m'], [...kilo, 'prov:llm7:fast', 'prov:pollinations:openai'])).toEqual([
      'prov:llm7:fast',
    ]);
    keyStatus.has = { deepl: false };
    expect(usableServices(['deepl', 'prov:kilo:x', 'google'], [])).toEqual(['prov:kilo:x', 'google']);
  });
});

describe('second address', () => {
  beforeEach(() => {
    settingsStore.s.aiProviders.push(provider('home', 'https://home.example/v1', { altUrl: 'http://192.168.0.9:8000/v1' }));
  });

  it.each([
    ['network: error sending request for url', true],
    ['Connection refused', true],
    ['DNS lookup failed', true],
    ['operation timed out', true],
    ['Timeout was reached', true],
    ['host unreachable', true],
    ['LLM HTTP 503 Service Unavailable: connect error upstream', false],
    ['LLM: overloaded', false],
  ])('%s → %s', (message, want) => {
    expect(switchToAltUrl('prov:home:m', { message })).toBe(want);
  });

  it('holds the second address for five minutes, once, then returns to the first', () => {
    const home = settingsStore.s.aiProviders.find((p) => p.id === 'home')!;
    expect(switchToAltUrl('prov:home:m', 'error sending request')).toBe(true);
    expect(providerBaseUrl(home)).toBe('http://192.168.0.9:8000/v1');
    expect(resolveLlmService('prov:home:m')?.keyAccount).toBe('aiprov:home');
    registryClock.now = () => 1_000_000 + 299_999;
    expect(switchToAltUrl('prov:home:m', 'error sending request')).toBe(false);
    expect(providerBaseUrl(home)).toBe('http://192.168.0.9:8000/v1');
    registryClock.now = () => 1_000_000 + 300_000;
    expect(providerBaseUrl(home)).toBe('https://home.example/v1');
    expect(switchToAltUrl('prov:home:m', new Error('dns error'))).toBe(true);
  });

  it('never switches without a second address or for an unknown service', () => {
    expect(switchToAltUrl('prov:nvidia:m', 'error sending request')).toBe(false);
    expect(switchToAltUrl('prov:ghost:m', 'error sending request')).toBe(false);
    expect(switchToAltUrl('google', 'error sending request')).toBe(false);
  });
});

describe('labels', () => {
  it('names models by their short name and the provider without its group', () => {
    settingsStore.s.aiProviders.push(
      { id: 'a', name: 'Claude (A)', baseUrl: 'u', models: [] },
      { id: 'b', name: 'Claude (B)', baseUrl: 'u', models: [] },
      { id: 'ant', name: 'Anthropic API (Claude)', baseUrl: 'u', models: [] },
      { id: 'paren', name: '(only)', baseUrl: 'u', models: [] },
    );
    const cases: [string, string, string, string][] = [
      // id, label, short label, title
      ['prov:a:vendor/sonnet', 'sonnet (Claude · A)', 'sonnet', 'vendor/sonnet — Claude (A)'],
      ['prov:b:sonnet', 'sonnet (Claude · B)', 'sonnet', 'sonnet — Claude (B)'],
      ['prov:ant:haiku', 'haiku (Anthropic API)', 'haiku', 'haiku — Anthropic API (Claude)'],
      ['prov:paren:x', 'x ((only))', 'x', 'x — (only)'],
      ['prov:llm7:fast', 'LLM7', 'LLM7', 'fast — LLM7'],
      [kilo[0], 'nemotron-3-ultra-550b-a55b (Kilo)', 'nemotron-3-ultra-550b-a55b', `${KILO_FREE_MODELS[0]} — Kilo`],
      ['prov:freellmapi:auto', '공유기 · 자동', '공유기 · 자동', 'auto — freellmapi'],
      ['prov:freellmapi:auto:tavro-translate', '공유기 · 번역 묶음', '공유기 · 번역 묶음', 'auto:tavro-translate — freellmapi'],
      ['prov:ghost:m/x:free', 'x (ghost)', 'x', 'm/x:free — ghost'],
      ['prov:ghost', ' (ghost)', 'ghost', 'ghost'],
      ['openrouter:google/gemma:free', 'gemma (OpenRouter)', 'gemma', 'google/gemma:free — OpenRouter'],
      ['googlecloud', 'Google Cloud', 'Google Cloud', 'Google Cloud'],
      ['weird', 'weird', 'weird', 'weird'],
    ];
    for (const [id, label, short, title] of cases) {
      expect([serviceLabel(id), serviceShortLabel(id), serviceTitle(id)], id).toEqual([label, short, title]);
    }
  });

  it('writes out short labels that repeat in a list', () => {
    settingsStore.s.aiProviders.push({ id: 'g', name: 'Groq', baseUrl: 'u', models: [] });
    expect(serviceListLabel(['prov:nvidia:x/oss', 'prov:g:oss', 'google', 'prov:llm7:fast'])).toBe(
      'oss(NVIDIA NIM), oss(Groq), Google, LLM7',
    );
  });
});

describe('hues', () => {
  it('hands out the table by list position, shifted by 18 degrees more per later round', () => {
    const s = settingsStore.s;
    s.aiServices = Array.from({ length: 12 }, (_, i) => `id${i}`);
    s.transServices = ['id3', 'google'];
    s.transByTab = { lyrics: ['tab-only'], comments: null, facts: null };
    expect(s.aiServices.map(serviceHue)).toEqual([0, 215, 130, 32, 275, 182, 54, 318, 95, 245, 36, 251]);
    expect(serviceHue('google')).toBe(166); // position 12: 130 + 18 × 2
    expect(serviceHue('tab-only')).toBe(68); // position 13: 32 + 18 × 2
    // Colours follow a list edited in place at once.
    s.aiServices.unshift('tab-only');
    expect(serviceHue('tab-only')).toBe(0);
    expect(serviceHue('id0')).toBe(215);
  });

  it('hashes an id that no list holds', () => {
    let h = 0;
    for (const c of 'x:가') h = (h * 31 + c.charCodeAt(0)) % 360;
    expect(serviceHue('x:가')).toBe(h);
  });
});

describe('service lists', () => {
  it.each([
    ['on: keyed first, both Kilo models, then free', true, ['google', 'prov:kilo:old', 'deepl', 'prov:llm7:fast'], ['deepl', ...kilo, 'google', 'prov:llm7:fast']],
    ['off: no Kilo at all', false, ['google', kilo[1], 'deepl'], ['google', 'deepl']],
  ])('placeKiloServices %s', (_label, on, list, want) => {
    const free = new Set(['google', 'prov:llm7:fast']);
    expect(placeKiloServices(list, on, (id) => free.has(id))).toEqual(want);
  });

  it('reseats: own keyed services, quick-setup services with keys, the gateway, Kilo, free', () => {
    const s = settingsStore.s;
    s.aiProviders.push(provider('mine', 'https://mine/v1'));
    s.aiServices = ['prov:llm7:fast', 'prov:mine:m', 'prov:llm7g:gemma4:31b', 'prov:openrouter:google/gemma-4-31b-it:free', kilo[0]];
    s.transServices = ['google', 'deepl', 'prov:freellmapi:auto:tavro-translate'];
    s.flaOn = true;
    s.flaBase = 'http://127.0.0.1:3001/';
    keyStatus.has = { 'aiprov:nvidia': true, 'aiprov:googleai': true, 'aiprov:openrouter': false, 'aiprov:freellmapi': true };
    reseatServices();
    expect(s.aiServices).toEqual([
      'prov:mine:m',
      'prov:nvidia:google/gemma-4-31b-it',
      'prov:googleai:gemma-4-31b-it',
      'prov:freellmapi:auto',
      ...kilo,
      'prov:llm7:fast',
    ]);
    expect(s.transServices).toEqual([
      'deepl',
      'prov:nvidia:google/gemma-4-31b-it',
      'prov:googleai:gemma-4-31b-it',
      'prov:freellmapi:auto:tavro-translate',
      ...kilo,
      'google',
    ]);
    const gateway = s.aiProviders.find((p) => p.id === 'freellmapi');
    expect(gateway).toEqual({
      id: 'freellmapi',
      name: '무료 AI 공유기',
      baseUrl: 'http://127.0.0.1:3001/v1',
      models: ['auto:tavro-translate', 'auto'],
    });
    expect(s.aiProviders.find((p) => p.id === 'googleai')?.models).toEqual(['gemma-4-31b-it']);
  });

  it('turning Kilo on brings back both models and the provider', () => {
    const s = settingsStore.s;
    s.aiProviders = s.aiProviders.filter((p) => p.id !== 'kilo');
    s.aiServices = ['google'];
    s.transServices = [kilo[1]];
    reseatServices();
    expect(s.aiServices).toEqual([...kilo, 'google']);
    expect(s.transServices).toEqual(kilo);
    expect(s.aiProviders[0]).toMatchObject({ id: 'kilo', free: true, models: KILO_FREE_MODELS });
  });
});

describe('key status', () => {
  it('asks once per account, in order, and counts own and borrowed keys as present', async () => {
    settingsStore.s.aiProviders.push(provider('nvidia', 'https://dup/v1'), provider('mine', 'https://m/v1'));
    native.status.mockImplementation(async (accounts: string[]) => accounts.map((a) => (a === 'deepl' ? 'bwd' : a === 'aiprov:mine' ? 'own' : '')));
    await keyStatus.refresh();
    expect(native.status).toHaveBeenCalledWith([
      'aiprov:nvidia',
      'aiprov:openrouter',
      'aiprov:mine',
      'aiprov:googleai',
      'openrouter',
      'deepl',
      'microsoft',
      'googlecloud',
      'papago',
      'amazon',
      'libretranslate',
    ]);
    expect(keyStatus.has).toMatchObject({ deepl: true, 'aiprov:mine': true, 'aiprov:nvidia': false });
    expect(statusAccounts()).toHaveLength(11);
  });

  it('keeps what it knew when the status call fails', async () => {
    keyStatus.has = { deepl: true };
    native.status.mockRejectedValue('no credential store is available');
    await keyStatus.refresh();
    expect(keyStatus.has).toEqual({ deepl: true });
  });

  it('helps with keys by account, with or without the provider prefix', () => {
    expect(keyHelp('aiprov:groq')?.how).toBe('로그인 → 「Create API Key」 → gsk_… 복사');
    expect(keyHelp('discogs')?.note).toBe('무료 · 앨범 아트 출처');
    expect(keyHelp('aiprov:mine')).toBeUndefined();
    expect(keyHelp('constructor')).toBeUndefined();
  });
});

describe('start-up steps', () => {
  const saved = () => {
    const s = settingsStore.s;
    s.migrated = [];
    s.aiProviders.push(
      provider('gone', 'https://gone/v1'),
      provider('home', 'http://localhost:8080/v1'),
      provider('proxy', 'http://127.0.0.1:8317/v1', { models: ['x', 'gemini-3.8-flash-lite', 'y'] }),
    );
    s.aiServices = ['prov:gone:m', 'prov:home:m'];
    s.transServices = ['prov:gone:m'];
    return s;
  };

  it('prune-keyless drops providers whose key is known missing, and local ones on a phone', () => {
    const s = saved();
    keyStatus.has = { 'aiprov:gone': false, 'aiprov:nvidia': true };
    pruneKeyless(true);
    expect(s.aiProviders.map((p) => p.id)).toEqual(['nvidia', 'openrouter', 'kilo', 'llm7', 'pollinations']);
    expect(s.aiServices).toEqual([...kilo, 'prov:llm7:fast', 'prov:pollinations:openai']);
    expect(s.transServices).toEqual([...kilo, 'google', 'prov:llm7:fast']);
    expect(s.migrated).toEqual(['prune-keyless']);
  });

  it('prune-keyless prunes nothing while the key status is unknown', async () => {
    const s = saved();
    native.status.mockRejectedValue('failed');
    await keyStatus.refresh();
    pruneKeyless(false);
    expect(s.aiProviders.map((p) => p.id)).toContain('gone');
    expect(s.aiServices).toEqual(['prov:gone:m', 'prov:home:m']);
  });

  it('custom-first puts the port-8317 provider first and reseats, off a phone only', () => {
    let s = saved();
    customFirst(false);
    expect(s.aiServices.slice(0, 2)).toEqual(['prov:proxy:gemini-3.8-flash-lite', 'prov:gone:m']);
    expect(s.transServices[0]).toBe('prov:proxy:gemini-3.8-flash-lite');
    expect(s.migrated).toEqual(['custom-first']);
    s = saved();
    customFirst(true);
    expect(s.aiServices.some((id) => id.startsWith('prov:proxy:'))).toBe(false);
  });

  it('each step runs once; a fresh installation runs only the quick-key step', () => {
    const s = settingsStore.s;
    keyStatus.has = { 'aiprov:nvidia': false, 'aiprov:openrouter': true };
    const before = JSON.parse(JSON.stringify(s));
    pruneKeyless(false);
    customFirst(false);
    expect(JSON.parse(JSON.stringify(s))).toEqual(before);
    quickKeysOnce();
    expect(s.migrated.at(-1)).toBe('qs-keys-1');
    expect(s.aiServices[0]).toBe('prov:openrouter:google/gemma-4-31b-it:free');
    const after = JSON.parse(JSON.stringify(s));
    keyStatus.has = { 'aiprov:nvidia': true };
    quickKeysOnce();
    expect(JSON.parse(JSON.stringify(s))).toEqual(after);
  });
});
