import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  status: vi.fn(async (accounts: string[]): Promise<string[]> => accounts.map(() => '')),
  chatOnce: vi.fn(),
  save: vi.fn(async (_account: string, _key: string): Promise<null> => null),
  flaStatus: vi.fn(),
  flaConnect: vi.fn(),
  flaInstall: vi.fn(async () => null),
  flaImport: vi.fn(),
  clipboard: vi.fn(async (): Promise<string | null> => null),
}));

vi.mock('../shell/commandApi', () => ({
  commandApi: {
    secretsStatus: native.status,
    secretSave: native.save,
    secretClear: vi.fn(async () => null),
    aiChatOnce: native.chatOnce,
    flaStatus: native.flaStatus,
    flaConnect: native.flaConnect,
    flaInstall: native.flaInstall,
    flaImport: native.flaImport,
    storeRead: vi.fn(async () => null),
    storeWrite: vi.fn(async () => null),
  },
  readClipboardText: native.clipboard,
}));

import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import type { GatewayStatus } from '../shell/commandTypes';
import { GATEWAY_AI_SERVICE, GATEWAY_TRANSLATION_SERVICE, KILO_BASE, KILO_FREE_MODELS } from '../services/catalog';
import { keyStatus } from '../services/keyStatus.svelte';
import { aiSettingsPage, deleteProvider, findClipboardKey, saveQuickKey, setKiloFree, settingsClock } from './aiSettings.svelte';
import { gatewayStateText, keyStateText, quickSectionValue } from './aiSettingsText';

const NVIDIA_KEY = 'nvapi-' + 'a'.repeat(30);
const GOOGLE_KEY = 'AIza' + 'b'.repeat(35);

// Stored keys as the native side would report them after saves.
let stored: Record<string, string> = {};

beforeEach(() => {
  settingsStore.s = defaultSettings();
  keyStatus.has = {};
  aiSettingsPage.reset();
  aiSettingsPage.keyStates = {};
  layoutState.prompt = null;
  stored = {};
  for (const f of Object.values(native)) f.mockReset();
  native.status.mockImplementation(async (accounts: string[]) => accounts.map((a) => stored[a] ?? ''));
  native.save.mockImplementation(async (account: string, key: string) => {
    if (key) stored[account] = 'own';
    else delete stored[account];
    return null;
  });
  native.flaInstall.mockResolvedValue(null);
  let t = 0;
  settingsClock.now = () => (t += 1500);
  settingsClock.setTimeout = () => 0;
  settingsClock.clearTimeout = () => {};
});

describe('texts', () => {
  it.each([
    ['own', '🔑 저장됨'],
    ['bwd', '🔑 다른 앱 키 사용'],
    ['', '키 없음'],
    [undefined, '키 없음'],
  ] as const)('key state %s reads %s', (state, text) => expect(keyStateText(state)).toBe(text));

  it.each([
    [true, 2, '키 없이 사용 중 · 2곳 연결'],
    [false, 1, '1곳 연결'],
    [false, 0, '설정 안 함'],
  ] as const)('quick section value with kilo %s and %i keys', (kilo, n, text) => expect(quickSectionValue(kilo, n)).toBe(text));

  it('counts a key of the other app as connected', () => {
    aiSettingsPage.keyStates = { 'aiprov:nvidia': 'bwd', 'aiprov:googleai': 'own' };
    expect(aiSettingsPage.quickKeysCount).toBe(2);
  });

  const status = (over: Partial<GatewayStatus>): GatewayStatus => ({
    base: null, importable: [], installed: false, job: null, lastRouted: null, local: false,
    platforms: [], profile: false, remote: false, up: false, ...over,
  });
  it.each([
    [status({ platforms: ['google', 'groq'] }), true, '✅ 사용 중 · 키 2곳'],
    [status({}), true, '✅ 사용 중'],
    [status({ up: true, local: true }), false, '켜져 있음'],
    [status({ up: true, installed: true }), false, '설치됨 · 꺼짐'],
    [status({}), false, '없음'],
  ])('gateway state %#', (s, inUse, text) => expect(gatewayStateText(s, inUse)).toBe(text));
});

describe('setKiloFree', () => {
  it('answers with the second model when the first fails', async () => {
    native.chatOnce.mockRejectedValueOnce('LLM HTTP 429 Too Many Requests: ' + 'x'.repeat(300)).mockResolvedValueOnce('  비가 그쳤다 ');
    const result = await setKiloFree(true);
    expect(result).toEqual({ ok: true, text: '✅ 시험: 비가 그쳤다 · 1.5초' });
    expect(native.chatOnce.mock.calls.map((c) => [c[0], c[1], c[2]])).toEqual(KILO_FREE_MODELS.map((m) => [KILO_BASE, '', m]));
    expect(settingsStore.s.aiServices).toEqual(expect.arrayContaining(KILO_FREE_MODELS.map((m) => `prov:kilo:${m}`)));
  });

  it('keeps the switch on and shows the last error cut to 160 when every model fails', async () => {
    native.chatOnce.mockRejectedValueOnce('first').mockRejectedValueOnce('y'.repeat(200));
    const result = await setKiloFree(true);
    expect(result).toEqual({ ok: false, text: '⚠️ 켜 두었지만 지금은 응답이 없습니다(한도·접속): ' + 'y'.repeat(160) });
    expect(settingsStore.s.kiloFree).toBe(true);
  });

  it('turning off asks nothing and takes the Kilo services out', async () => {
    const result = await setKiloFree(false);
    expect(result.text).toBe('껐습니다 — 키를 넣은 서비스와 다른 무료 서비스만 씁니다');
    expect(native.chatOnce).not.toHaveBeenCalled();
    expect(settingsStore.s.aiServices.some((id) => id.startsWith('prov:kilo:'))).toBe(false);
  });
});

describe('saveQuickKey', () => {
  it('saves the trimmed key, seats the provider first and tests it', async () => {
    native.chatOnce.mockResolvedValue(' 안녕, 세상 ');
    const result = await saveQuickKey('nvidia', `  ${NVIDIA_KEY} `);
    expect(native.save).toHaveBeenCalledWith('aiprov:nvidia', NVIDIA_KEY);
    expect(result).toEqual({ ok: true, text: '✅ 시험: 안녕, 세상' });
    expect(settingsStore.s.aiServices[0]).toBe('prov:nvidia:google/gemma-4-31b-it');
    expect(native.chatOnce.mock.calls[0][1]).toBe('aiprov:nvidia');
  });

  it.each([
    ['unknown', 'k', { ok: false, text: '알 수 없는 서비스' }],
    ['nvidia', '  ', { ok: true, text: '지웠습니다' }],
  ])('%s with %j', async (id, key, want) => {
    expect(await saveQuickKey(id, key)).toEqual(want);
    expect(native.chatOnce).not.toHaveBeenCalled();
  });

  it('keeps a key whose test fails and says so, cut to 200', async () => {
    native.chatOnce.mockRejectedValue('z'.repeat(250));
    const result = await saveQuickKey('googleai', GOOGLE_KEY);
    expect(result).toEqual({ ok: false, text: '⚠️ 키는 저장했지만 시험 실패: ' + 'z'.repeat(200) });
    expect(stored['aiprov:googleai']).toBe('own');
  });

  it('reports a failed save without testing', async () => {
    native.save.mockRejectedValue('Credential Manager save failed: locked');
    expect(await saveQuickKey('nvidia', NVIDIA_KEY)).toEqual({ ok: false, text: '키를 저장하지 못했습니다: Credential Manager save failed: locked' });
  });
});

describe('findClipboardKey', () => {
  it.each([
    [NVIDIA_KEY, {}, { id: 'nvidia', key: NVIDIA_KEY }],
    [`  ${GOOGLE_KEY}\n`, {}, { id: 'googleai', key: GOOGLE_KEY }],
    [NVIDIA_KEY, { 'aiprov:nvidia': 'own' }, null],
    [`${NVIDIA_KEY} x`, {}, null],
    ['nvapi-short', {}, null],
    ['nvapi-' + 'a'.repeat(300), {}, null],
    ['', {}, null],
    [null, {}, null],
  ] as const)('clipboard %j', async (text, states, want) => {
    native.clipboard.mockResolvedValue(text);
    expect(await findClipboardKey(states)).toEqual(want);
  });

  it('fills an empty field once and never saves', async () => {
    native.clipboard.mockResolvedValue(NVIDIA_KEY);
    await aiSettingsPage.pasteClipboardKey();
    expect(aiSettingsPage.quickInputs.nvidia).toBe(NVIDIA_KEY);
    expect(aiSettingsPage.quickResults.nvidia).toEqual({ ok: true, text: '📋 클립보드에서 키를 찾았습니다 — 저장을 누르세요' });
    expect(native.save).not.toHaveBeenCalled();
  });
});

describe('gateway panel', () => {
  const job = (done: boolean, error = '', text = '') => ({ done, error, text });
  const base = { base: null, importable: [], installed: false, lastRouted: null, local: false, platforms: [], profile: false, remote: false, up: false };

  it('polls each second while the job runs, then connects after "설치 중…"', async () => {
    const timers: Array<() => void> = [];
    settingsClock.setTimeout = (run) => timers.push(run);
    settingsClock.clearTimeout = () => {};
    native.flaStatus
      .mockResolvedValueOnce({ ...base, job: job(false, '', '내려받는 중 10% (1/12MB)') })
      .mockResolvedValueOnce({ ...base, job: job(false, '', '설치하는 중…') })
      .mockResolvedValueOnce({ ...base, job: job(true, '', '✅ 설치하고 연결했습니다'), up: true, local: true })
      .mockResolvedValue({ ...base, job: job(true, '', '✅ 설치하고 연결했습니다'), up: true, local: true, base: 'http://127.0.0.1:3001' });
    native.flaConnect.mockResolvedValue('http://127.0.0.1:3001');
    stored['aiprov:freellmapi'] = 'own';

    vi.spyOn(layoutState, 'confirm').mockResolvedValue(true);
    await aiSettingsPage.startGatewayInstall();
    expect(native.flaInstall).toHaveBeenCalledOnce();
    expect(aiSettingsPage.gateway?.job?.text).toBe('내려받는 중 10% (1/12MB)');
    expect(timers).toHaveLength(1);
    timers.shift()!();
    await vi.waitFor(() => expect(timers).toHaveLength(1));
    expect(aiSettingsPage.gateway?.job?.text).toBe('설치하는 중…');
    timers.shift()!();
    await vi.waitFor(() => expect(native.flaStatus).toHaveBeenCalledTimes(4));
    expect(native.flaConnect).toHaveBeenCalledWith(null, null);
    expect(aiSettingsPage.panelResult?.text).toBe('✅ 연결했습니다 — 번역·AI 질의 순서에 들어갔습니다(키 넣은 곳 다음, Kilo 앞)');
    expect(timers).toHaveLength(0);
    const s = settingsStore.s;
    expect([s.flaOn, s.flaBase]).toEqual([true, 'http://127.0.0.1:3001']);
    expect(s.aiServices).toContain(GATEWAY_AI_SERVICE);
    expect(s.transServices).toContain(GATEWAY_TRANSLATION_SERVICE);
    expect(aiSettingsPage.gatewayInUse).toBe(true);
  });

  it('a job that ended with an error shows it and does not connect', async () => {
    native.flaStatus.mockResolvedValue({ ...base, job: job(true, 'network: download too large') });
    aiSettingsPage.panelResult = { ok: true, text: '설치 중…' };
    await aiSettingsPage.refreshGatewayStatus();
    expect(aiSettingsPage.panelResult).toEqual({ ok: false, text: '❌ network: download too large' });
    expect(native.flaConnect).not.toHaveBeenCalled();
  });

  it('import and off report their outcome lines', async () => {
    native.flaStatus.mockResolvedValue({ ...base, up: true, local: true });
    native.flaImport.mockResolvedValueOnce(['google', 'groq']).mockResolvedValueOnce([]).mockRejectedValueOnce('이 컴퓨터에서 켜진 공유기가 없습니다');
    await aiSettingsPage.gatewayAction('import');
    expect(aiSettingsPage.panelResult?.text).toBe('✅ 옮겼습니다: google, groq');
    await aiSettingsPage.gatewayAction('import');
    expect(aiSettingsPage.panelResult?.text).toBe('옮길 새 키가 없습니다');
    await aiSettingsPage.gatewayAction('import');
    expect(aiSettingsPage.panelResult).toEqual({ ok: false, text: '❌ 이 컴퓨터에서 켜진 공유기가 없습니다' });
    settingsStore.s.flaOn = true;
    await aiSettingsPage.gatewayAction('off');
    expect(settingsStore.s.flaOn).toBe(false);
    expect(aiSettingsPage.panelResult?.text).toBe('껐습니다 — 순서에서 뺐습니다');
  });

  it('a failed remote connection changes nothing and keeps the form', async () => {
    native.flaStatus.mockResolvedValue({ ...base });
    native.flaConnect.mockRejectedValue('http://10.0.0.2:3001 에서 응답이 없습니다(주소·포트 확인)');
    aiSettingsPage.remoteShown = true;
    aiSettingsPage.remoteBase = 'http://10.0.0.2:3001';
    aiSettingsPage.remoteKey = 'k';
    await aiSettingsPage.gatewayAction('remote');
    expect(native.flaConnect).toHaveBeenCalledWith('http://10.0.0.2:3001', 'k');
    expect(aiSettingsPage.panelResult?.ok).toBe(false);
    expect([aiSettingsPage.remoteShown, aiSettingsPage.remoteKey, settingsStore.s.flaOn]).toEqual([true, 'k', false]);
  });
});

describe('deleteProvider', () => {
  it('removes the provider and its services from both lists, keeping others', async () => {
    const s = settingsStore.s;
    s.aiProviders.push({ id: 'mine', name: 'Mine', baseUrl: 'https://x/v1', models: ['a', 'b'] });
    s.aiServices = ['prov:mine:a', 'google', 'prov:mine2:a'];
    s.transServices = ['prov:mine:b', 'prov:kilo:x'];
    vi.spyOn(layoutState, 'confirm').mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    expect(await deleteProvider(s.aiProviders.at(-1)!)).toBe(false);
    expect(s.aiProviders.some((p) => p.id === 'mine')).toBe(true);
    expect(await deleteProvider(s.aiProviders.at(-1)!)).toBe(true);
    expect(s.aiProviders.some((p) => p.id === 'mine')).toBe(false);
    expect(s.aiServices).toEqual(['google', 'prov:mine2:a']);
    expect(s.transServices).toEqual(['prov:kilo:x']);
  });
});
