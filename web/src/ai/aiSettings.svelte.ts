// The AI settings' page state and actions: key states, the Kilo switch, quick keys, the local
// gateway panel and the provider editor. Failures come back as result lines, never thrown.
import { commandApi, readClipboardText } from '../shell/commandApi';
import type { GatewayStatus, SecretStatus } from '../shell/commandTypes';
import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { AiProvider } from '../shell/settingsDefaults';
import { newId } from '../shell/text';
import {
  ADDABLE_PROVIDERS,
  GATEWAY_ID,
  KILO_BASE,
  KILO_FREE_MODELS,
  QUICK_SETUP_PROVIDERS,
  keyHelp,
  providerKeyAccount,
  translatorCatalog,
} from '../services/catalog';
import { INSTALLING, cut, errorText, type ResultLine } from './aiSettingsText';
import { askKey } from '../services/askKey';
import { keyStatus } from '../services/keyStatus.svelte';
import { ensureGatewayProvider, ensureQuickProvider, reseatServices } from '../services/registry';

export const KILO_TEST_PROMPT = 'Translate to Korean, reply with the translation only: The rain had stopped, but the streets still glistened.';
export const QUICK_TEST_PROMPT = 'Translate to Korean, reply with the translation only: Hello, world.';

/** Clocks and timers of the page; tests replace them. */
export const settingsClock = {
  now: (): number => Date.now(),
  setTimeout: (run: () => void, ms: number): unknown => setTimeout(run, ms),
  clearTimeout: (handle: unknown): void => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const seconds = (since: number): string => ((settingsClock.now() - since) / 1000).toFixed(1);

class AiSettingsPage {
  keyStates = $state<Record<string, SecretStatus>>({});
  quickInputs = $state<Record<string, string>>({});
  quickResults = $state<Record<string, ResultLine>>({});
  kiloResult = $state<ResultLine | null>(null);
  gateway = $state<GatewayStatus | null>(null);
  panelResult = $state<ResultLine | null>(null);
  remoteShown = $state(false);
  remoteBase = $state('');
  remoteKey = $state('');
  modelTests = $state<Record<string, string>>({});
  openProvider = $state<string | null>(null);
  private poll: unknown = null;

  /** The page is built again: nothing of the last visit is kept. */
  reset(): void {
    this.stopPolling();
    this.quickInputs = {};
    this.quickResults = {};
    this.kiloResult = null;
    this.gateway = null;
    this.panelResult = null;
    this.remoteShown = false;
    this.remoteBase = '';
    this.remoteKey = '';
    this.modelTests = {};
    this.openProvider = null;
  }

  stopPolling(): void {
    if (this.poll !== null) settingsClock.clearTimeout(this.poll);
    this.poll = null;
  }

  async refreshKeyStates(): Promise<void> {
    const accounts = [
      ...settingsStore.s.aiProviders.map((p) => providerKeyAccount(p.id)),
      'openrouter',
      'github',
      'discogs',
      ...translatorCatalog.filter((t) => t.key && !t.hidden).map((t) => t.key!),
    ];
    const unique = [...new Set(accounts)];
    try {
      const answer = await commandApi.secretsStatus(unique);
      this.keyStates = Object.fromEntries(unique.map((a, i) => [a, answer[i] ?? '']));
    } catch {
      // the old states stay
    }
    void keyStatus.refresh();
  }

  async clearKey(account: string): Promise<void> {
    try {
      await commandApi.secretClear(account);
    } catch (e) {
      layoutState.error(e);
    }
    await this.refreshKeyStates();
  }

  get quickKeysCount(): number {
    return QUICK_SETUP_PROVIDERS.filter((p) => !!this.keyStates[providerKeyAccount(p.id)]).length;
  }

  get gatewayInUse(): boolean {
    const s = settingsStore.s;
    return s.flaOn && s.flaBase !== '' && s.aiProviders.some((p) => p.id === GATEWAY_ID);
  }

  // Quick setup --------------------------------------------------------------------------------

  async toggleKiloFree(): Promise<void> {
    const on = settingsStore.s.kiloFree === false;
    this.kiloResult = on ? { ok: true, text: '켜고 시험하는 중…' } : null;
    this.kiloResult = await setKiloFree(on);
  }

  async submitQuickKey(id: string, remove = false): Promise<void> {
    const key = remove ? '' : (this.quickInputs[id] ?? '').trim();
    if (!remove && !key) {
      this.quickResults = { ...this.quickResults, [id]: { ok: false, text: '키를 붙여넣은 뒤 저장하세요' } };
      return;
    }
    if (remove && !(await layoutState.confirm('이 서비스의 키를 지우고 AI·번역 목록에서 뺄까요?'))) return;
    this.quickResults = { ...this.quickResults, [id]: { ok: true, text: remove ? '지우는 중…' : '저장하고 시험하는 중…' } };
    const result = await saveQuickKey(id, key);
    this.quickResults = { ...this.quickResults, [id]: result };
    this.quickInputs = { ...this.quickInputs, [id]: '' };
    await this.refreshKeyStates();
  }

  async pasteClipboardKey(): Promise<void> {
    const found = await findClipboardKey(this.keyStates);
    if (!found || (this.quickInputs[found.id] ?? '') !== '') return;
    this.quickInputs = { ...this.quickInputs, [found.id]: found.key };
    this.quickResults = { ...this.quickResults, [found.id]: { ok: true, text: '📋 클립보드에서 키를 찾았습니다 — 저장을 누르세요' } };
  }

  // Gateway panel ------------------------------------------------------------------------------

  async refreshGatewayStatus(): Promise<void> {
    let status: GatewayStatus;
    try {
      status = await commandApi.flaStatus(settingsStore.s.flaBase);
    } catch {
      return; // the polling ends until the next refresh
    }
    this.gateway = status;
    this.stopPolling();
    if (status.job && !status.job.done) {
      this.poll = settingsClock.setTimeout(() => {
        this.poll = null;
        void this.refreshGatewayStatus();
      }, 1000);
      return;
    }
    if (status.job?.done && this.panelResult?.text === INSTALLING) {
      this.panelResult = status.job.error ? { ok: false, text: `❌ ${status.job.error}` } : await connectGateway();
      await this.refreshGatewayStatus();
    }
  }

  async startGatewayInstall(): Promise<void> {
    const yes = await layoutState.confirm(
      'freellmapi 를 설치할까요?',
      'GitHub 공식 릴리스에서 최신판(약 120MB)을 내려받아 해시를 확인한 뒤 설치하고 뒤에서 실행합니다.',
      '설치',
    );
    if (!yes) return;
    this.panelResult = { ok: true, text: INSTALLING };
    try {
      await commandApi.flaInstall();
    } catch (e) {
      this.panelResult = { ok: false, text: `❌ ${errorText(e)}` };
    }
    await this.refreshGatewayStatus();
  }

  async gatewayAction(kind: 'connect' | 'remote' | 'import' | 'off'): Promise<void> {
    this.panelResult = { ok: true, text: '…' };
    if (kind === 'connect') {
      this.panelResult = await connectGateway();
    } else if (kind === 'remote') {
      const result = await connectGateway(this.remoteBase, this.remoteKey);
      this.panelResult = result;
      if (result.ok) {
        this.remoteShown = false;
        this.remoteKey = '';
      }
    } else if (kind === 'import') {
      try {
        const copied = await commandApi.flaImport();
        this.panelResult = { ok: true, text: copied.length ? `✅ 옮겼습니다: ${copied.join(', ')}` : '옮길 새 키가 없습니다' };
      } catch (e) {
        this.panelResult = { ok: false, text: `❌ ${errorText(e)}` };
      }
    } else {
      disconnectGateway();
      this.panelResult = { ok: true, text: '껐습니다 — 순서에서 뺐습니다' };
    }
    void this.refreshKeyStates();
    await this.refreshGatewayStatus();
  }

  // Provider editor ----------------------------------------------------------------------------

  async testModel(provider: AiProvider, model: string): Promise<void> {
    const key = `${provider.id}:${model}`;
    this.modelTests = { ...this.modelTests, [key]: '…' };
    const started = settingsClock.now();
    let line: string;
    try {
      const answer = await commandApi.aiChatOnce(provider.baseUrl, providerAccount(provider), model, 'Reply with just: OK');
      line = `✓ ${seconds(started)}s — ${cut(answer, 40)}`;
    } catch (e) {
      line = `✗ ${errorText(e)}`;
    }
    this.modelTests = { ...this.modelTests, [key]: line };
  }
}

export const aiSettingsPage = new AiSettingsPage();

const providerAccount = (p: AiProvider): string => (p.free ? '' : providerKeyAccount(p.id));

// Settings actions ------------------------------------------------------------------------------

export async function setKiloFree(on: boolean): Promise<ResultLine> {
  settingsStore.s.kiloFree = on;
  reseatServices();
  if (!on) return { ok: true, text: '껐습니다 — 키를 넣은 서비스와 다른 무료 서비스만 씁니다' };
  let last = '';
  for (const model of KILO_FREE_MODELS) {
    const started = settingsClock.now();
    try {
      const answer = await commandApi.aiChatOnce(KILO_BASE, '', model, KILO_TEST_PROMPT);
      return { ok: true, text: `✅ 시험: ${cut(answer.trim(), 60)} · ${seconds(started)}초` };
    } catch (e) {
      last = cut(errorText(e), 160);
    }
  }
  return { ok: false, text: `⚠️ 켜 두었지만 지금은 응답이 없습니다(한도·접속): ${last}` };
}

export async function saveQuickKey(id: string, rawKey: string): Promise<ResultLine> {
  const preset = QUICK_SETUP_PROVIDERS.find((p) => p.id === id);
  if (!preset) return { ok: false, text: '알 수 없는 서비스' };
  const key = rawKey.trim();
  const account = providerKeyAccount(id);
  try {
    await commandApi.secretSave(account, key);
  } catch (e) {
    return { ok: false, text: `키를 저장하지 못했습니다: ${errorText(e)}` };
  }
  if (key) ensureQuickProvider(preset);
  await keyStatus.refresh();
  reseatServices();
  if (!key) return { ok: true, text: '지웠습니다' };
  try {
    const answer = await commandApi.aiChatOnce(preset.baseUrl, account, preset.model, QUICK_TEST_PROMPT);
    return { ok: true, text: `✅ 시험: ${cut(answer.trim(), 60)}` };
  } catch (e) {
    return { ok: false, text: `⚠️ 키는 저장했지만 시험 실패: ${cut(errorText(e), 200)}` };
  }
}

/** A quick-setup key on the clipboard for a provider without one; the text never leaves here. */
export async function findClipboardKey(states: Record<string, SecretStatus>): Promise<{ id: string; key: string } | null> {
  const text = (await readClipboardText())?.trim() ?? '';
  if (!text || Array.from(text).length > 300 || /\s/.test(text)) return null;
  const provider = QUICK_SETUP_PROVIDERS.find((p) => p.keyPattern.test(text) && !states[providerKeyAccount(p.id)]);
  return provider ? { id: provider.id, key: text } : null;
}

export async function connectGateway(base?: string, key?: string): Promise<ResultLine> {
  let answered: string;
  try {
    answered = await commandApi.flaConnect(base ?? null, key ?? null);
  } catch (e) {
    return { ok: false, text: `❌ ${cut(errorText(e), 300)}` };
  }
  const s = settingsStore.s;
  s.flaBase = answered;
  s.flaOn = true;
  ensureGatewayProvider(answered);
  await keyStatus.refresh();
  reseatServices();
  return { ok: true, text: '✅ 연결했습니다 — 번역·AI 질의 순서에 들어갔습니다(키 넣은 곳 다음, Kilo 앞)' };
}

export function disconnectGateway(): void {
  settingsStore.s.flaOn = false;
  reseatServices();
}

export function toggleService(list: 'aiServices' | 'transServices', id: string): void {
  const s = settingsStore.s;
  s[list] = s[list].includes(id) ? s[list].filter((x) => x !== id) : [...s[list], id];
}

export async function deleteProvider(provider: AiProvider): Promise<boolean> {
  const yes = await layoutState.confirm(`「${provider.name}」 프로바이더를 지울까요?`, '', '삭제', true);
  if (!yes) return false;
  const s = settingsStore.s;
  const prefix = `prov:${provider.id}:`;
  s.aiProviders = s.aiProviders.filter((p) => p.id !== provider.id);
  s.aiServices = s.aiServices.filter((id) => !id.startsWith(prefix));
  s.transServices = s.transServices.filter((id) => !id.startsWith(prefix));
  return true;
}

export async function addModel(provider: AiProvider): Promise<void> {
  const answer = await layoutState.ask(`${provider.name} — 모델 추가`, '', { placeholder: '예: google/gemma-4-31b-it' });
  const model = answer?.trim();
  if (model && !provider.models.includes(model)) provider.models.push(model);
}

export async function loadModelList(provider: AiProvider): Promise<void> {
  let ids: string[];
  try {
    ids = await commandApi.aiListModels(provider.baseUrl, providerAccount(provider));
  } catch (e) {
    layoutState.error(e, '모델 목록');
    return;
  }
  const fresh = ids.filter((id) => !provider.models.includes(id));
  if (fresh.length === 0) {
    layoutState.toast('새 모델이 없습니다');
    return;
  }
  const answer = await layoutState.ask(`${provider.name} — 서버의 모델 ${ids.length}개`, fresh.join('\n'), {
    multiline: true,
    message: '추가할 모델만 남기고 저장하세요 (한 줄에 하나)',
    okLabel: '추가',
  });
  if (answer === null) return;
  for (const line of answer.split('\n')) {
    const model = line.trim();
    if (model && !provider.models.includes(model)) provider.models.push(model);
  }
}

export function addProviderMenu(onAdded: (id: string) => void): void {
  const s = settingsStore.s;
  const add = (entry: AiProvider) => {
    s.aiProviders.push(structuredClone($state.snapshot(entry)) as AiProvider);
    onAdded(entry.id);
  };
  const entries = ADDABLE_PROVIDERS.filter((p) => !s.aiProviders.some((x) => x.id === p.id)).map((p) => {
    const help = p.baseUrl.includes('localhost') ? ' — 이 컴퓨터의 서버' : keyHelpNote(p.id);
    return { label: p.name + help, run: () => add(p) };
  });
  layoutState.contextMenu(
    null,
    [
      ...entries,
      { sep: true, label: '' },
      {
        label: '직접 입력 (OpenAI 호환 API)',
        run: () => add({ id: `p${newId().slice(0, 6)}`, name: '새 프로바이더', baseUrl: 'https://', models: [] }),
      },
    ],
    '프로바이더 추가',
  );
}

function keyHelpNote(id: string): string {
  const help = keyHelp(providerKeyAccount(id));
  return help ? ` — ${help.note}` : '';
}

/** The key dialog for an account, with the page's key state and refresh. */
export function askAccountKey(account: string, label: string): Promise<void> {
  return askKey(account, label, aiSettingsPage.keyStates[account], () => aiSettingsPage.refreshKeyStates());
}
