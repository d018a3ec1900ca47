// The service registry: every translator and language-model service is named by one id
// (`ServiceId`), and everything that lists, labels, colours, resolves or checks a service asks
// here. It reads the settings, the key status and the platform; it calls no command.
import { appInfo } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { AiProvider } from '../shell/settingsDefaults';
import {
  GATEWAY_AI_SERVICE,
  GATEWAY_ID,
  GATEWAY_NAME,
  GATEWAY_TRANSLATION_MODEL,
  GATEWAY_TRANSLATION_SERVICE,
  HUE_TABLE,
  KILO_BASE,
  KILO_FREE_MODELS,
  LEGACY_QUICK_IDS,
  OPENROUTER_BASE,
  QUICK_SETUP_PROVIDERS,
  TAILSCALE_SUFFIX,
  dropKiloWhenOff as dropKilo,
  isGatewayService,
  isKiloService,
  isLlmService,
  parseServiceId,
  placeKiloServices,
  providerKeyAccount,
  quickServiceId,
  translatorById,
  type QuickSetupProvider,
} from './catalog';
import { hueOrderOf } from './hueOrder.svelte';
import { keyStatus } from './keyStatus.svelte';

export {
  isGatewayService,
  isKiloService,
  isLlmService,
  kiloServiceIds,
  parseServiceId,
  placeKiloServices,
  providerKeyAccount,
  quickServiceId,
} from './catalog';

/** What the language-model commands take. */
export interface LlmTarget {
  baseUrl: string;
  keyAccount: string;
  model: string;
}

const ALT_URL_MS = 5 * 60 * 1000;

/** The registry's clock; tests replace `now`. */
export const registryClock = { now: (): number => Date.now() };

// Provider id → time until which its second address is used. Lives as long as the page.
const altUntil = new Map<string, number>();

/** Forgets every switch to a second address (tests). */
export function resetAltUrls(): void {
  altUntil.clear();
}

const uniq = (list: readonly string[]): string[] => [...new Set(list)];

function providers(): AiProvider[] {
  return settingsStore.s.aiProviders;
}

function findProvider(id: string): AiProvider | undefined {
  return providers().find((p) => p.id === id);
}

// No answer yet counts as holding a key; only a status of exactly false says it is missing.
function hasKey(account: string): boolean {
  return keyStatus.has[account] !== false;
}

const isLocalBase = (base: string): boolean => base.includes('localhost') || base.includes('127.0.0.1');

function isTailnetBase(base: string): boolean {
  try {
    return new URL(base).hostname.endsWith(TAILSCALE_SUFFIX);
  } catch {
    return false;
  }
}

export function dropKiloWhenOff(list: readonly string[]): string[] {
  return dropKilo(list, settingsStore.s.kiloFree);
}

export function providerBaseUrl(provider: AiProvider): string {
  const until = altUntil.get(provider.id);
  const alt = provider.altUrl?.trim() ?? '';
  if (until !== undefined && until > registryClock.now() && alt) return alt;
  return provider.baseUrl;
}

export function resolveLlmService(id: string): LlmTarget | null {
  if (id.startsWith('openrouter:')) {
    return { baseUrl: OPENROUTER_BASE, keyAccount: 'openrouter', model: id.slice('openrouter:'.length) };
  }
  const parsed = parseServiceId(id);
  if (!parsed) return null;
  const provider = findProvider(parsed.id);
  if (!provider || !provider.baseUrl.trim() || provider.baseUrl.includes('{')) return null;
  return {
    baseUrl: providerBaseUrl(provider),
    keyAccount: provider.free ? '' : providerKeyAccount(provider.id),
    model: parsed.model,
  };
}

export function isServiceUsable(id: string): boolean {
  const translator = translatorById(id);
  if (translator) return !translator.key || translator.key === 'libretranslate' || hasKey(translator.key);
  if (id.startsWith('openrouter:')) return hasKey('openrouter');
  const parsed = parseServiceId(id);
  if (!parsed) return false;
  const provider = findProvider(parsed.id);
  if (!provider) return false;
  if (provider.free) return true;
  if (isLocalBase(provider.baseUrl)) return !appInfo.mobile;
  if (provider.baseUrl.includes('192.168.') || isTailnetBase(provider.baseUrl)) return true;
  return hasKey(providerKeyAccount(provider.id));
}

/** The usable entries of `list`; when none is left, the defaults that resolve. */
export function usableServices(list: readonly string[], defaults: readonly string[]): string[] {
  const resolves = (id: string) => !isLlmService(id) || resolveLlmService(id) !== null;
  const usable = list.filter((id) => isServiceUsable(id) && resolves(id));
  return usable.length ? usable : dropKiloWhenOff(defaults).filter(resolves);
}

function errorText(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

const HTTP_STATUS = /HTTP \d{3}/;
const NETWORK_FAILURE = /error sending request|connect|dns|resolve|unreachable|network|timed? ?out/i;

/**
 * After a network failure of a provider with a second address, uses that address for 5
 * minutes; true tells the caller to send the same request again at once.
 */
export function switchToAltUrl(serviceId: string, error: unknown): boolean {
  const parsed = parseServiceId(serviceId);
  const provider = parsed ? findProvider(parsed.id) : undefined;
  if (!provider || !provider.altUrl?.trim()) return false;
  const text = errorText(error);
  if (HTTP_STATUS.test(text) || !NETWORK_FAILURE.test(text)) return false;
  const now = registryClock.now();
  if ((altUntil.get(provider.id) ?? 0) > now) return false;
  altUntil.set(provider.id, now + ALT_URL_MS);
  return true;
}

export function allLlmServices(): string[] {
  const out: string[] = [];
  for (const p of providers()) {
    if (!p.baseUrl.trim() || p.baseUrl.includes('{')) continue;
    for (const model of p.models) if (model.trim()) out.push(`prov:${p.id}:${model}`);
  }
  for (const model of settingsStore.s.openrouterModels) if (model.trim()) out.push(`openrouter:${model}`);
  return out;
}

export function isFreeService(id: string): boolean {
  const translator = translatorById(id);
  if (translator) return !translator.key;
  const parsed = parseServiceId(id);
  return parsed ? findProvider(parsed.id)?.free === true : false;
}

// Labels ---------------------------------------------------------------------------------------

function shortModel(model: string): string {
  return model.slice(model.lastIndexOf('/') + 1).replace(/:free$/, '');
}

function gatewayLabel(model: string): string {
  if (model === 'auto') return '공유기 · 자동';
  if (model === GATEWAY_TRANSLATION_MODEL) return '공유기 · 번역 묶음';
  return `공유기 · ${model}`;
}

const TRAILING_GROUP = /\s*\(([^()]*)\)\s*$/;

const stripGroup = (name: string): string => name.replace(TRAILING_GROUP, '').trim() || name;

// "Claude (Anthropic)" reads "Claude"; when two providers strip to the same name, each keeps
// its group after a middle dot ("Claude · A", "Claude · B").
function providerShortName(provider: AiProvider): string {
  const stripped = stripGroup(provider.name);
  const twins = providers().filter((p) => stripGroup(p.name) === stripped).length;
  if (twins < 2) return stripped;
  const group = TRAILING_GROUP.exec(provider.name);
  return group ? `${provider.name.slice(0, group.index).trim()} · ${group[1]}` : provider.name;
}

export function serviceLabel(id: string): string {
  const translator = translatorById(id);
  if (translator) return translator.name;
  if (id.startsWith('openrouter:')) return `${shortModel(id.slice(11))} (OpenRouter)`;
  const parsed = parseServiceId(id);
  if (!parsed) return id;
  if (parsed.id === GATEWAY_ID) return gatewayLabel(parsed.model);
  const provider = findProvider(parsed.id);
  if (provider?.free && !parsed.model.includes('/')) return provider.name;
  return `${shortModel(parsed.model)} (${provider ? providerShortName(provider) : parsed.id})`;
}

/** The tooltip of a service. */
export function serviceTitle(id: string): string {
  if (id.startsWith('openrouter:')) return `${id.slice(11)} — OpenRouter`;
  const parsed = parseServiceId(id);
  if (!parsed) return serviceLabel(id);
  const name = findProvider(parsed.id)?.name ?? parsed.id;
  return parsed.model ? `${parsed.model} — ${name}` : name;
}

export function serviceShortLabel(id: string): string {
  const translator = translatorById(id);
  if (translator) return translator.name;
  if (id.startsWith('openrouter:')) return shortModel(id.slice(11));
  const parsed = parseServiceId(id);
  if (!parsed) return id;
  if (parsed.id === GATEWAY_ID) return gatewayLabel(parsed.model);
  const provider = findProvider(parsed.id);
  if (provider?.free && !parsed.model.includes('/')) return provider.name;
  return shortModel(parsed.model) || parsed.id;
}

/** Short labels joined by ", "; a short label that repeats is written out in full. */
export function serviceListLabel(ids: readonly string[]): string {
  const shorts = ids.map(serviceShortLabel);
  const count = new Map<string, number>();
  for (const s of shorts) count.set(s, (count.get(s) ?? 0) + 1);
  return shorts.map((s, i) => ((count.get(s) ?? 0) > 1 ? serviceLabel(ids[i]).replace(' (', '(') : s)).join(', ');
}

const hueOrder = hueOrderOf(allLlmServices);

export function hueAt(n: number): number {
  if (n < 10) return HUE_TABLE[n];
  return Math.round((HUE_TABLE[n % 10] + 18 * (1 + Math.floor(n / 10))) % 360);
}

export function serviceHue(id: string): number {
  const n = hueOrder().get(id);
  if (n !== undefined) return hueAt(n);
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) % 360;
  return h;
}

// Service-list upkeep ---------------------------------------------------------------------------

export function ensureQuickProvider(p: QuickSetupProvider): void {
  const existing = findProvider(p.id);
  if (!existing) {
    providers().push({ id: p.id, name: p.name, baseUrl: p.baseUrl, models: [p.model] });
    return;
  }
  if (!existing.baseUrl.trim()) existing.baseUrl = p.baseUrl;
  if (!existing.models.includes(p.model)) existing.models.unshift(p.model);
}

export function ensureKiloProvider(): void {
  const kilo = findProvider('kilo');
  if (!kilo) {
    providers().unshift({ id: 'kilo', name: 'Kilo', baseUrl: KILO_BASE, models: [...KILO_FREE_MODELS], free: true });
    return;
  }
  kilo.free = true;
  kilo.models = uniq([...KILO_FREE_MODELS, ...kilo.models]);
}

export function gatewayProvider(base: string): AiProvider {
  return {
    id: GATEWAY_ID,
    name: GATEWAY_NAME,
    baseUrl: `${base.replace(/\/+$/, '')}/v1`,
    models: [GATEWAY_TRANSLATION_MODEL, 'auto'],
  };
}

export function ensureGatewayProvider(base: string): void {
  const entry = gatewayProvider(base);
  const existing = findProvider(GATEWAY_ID);
  if (!existing) {
    providers().push(entry);
    return;
  }
  existing.baseUrl = entry.baseUrl;
  existing.models = uniq([...entry.models, ...existing.models]);
}

/**
 * Orders both service lists after a change of keys, the Kilo switch or the gateway: the
 * user's own keyed services, the quick-setup services with keys, the gateway, the Kilo
 * models, the other free services.
 */
export function reseatServices(): void {
  const s = settingsStore.s;
  const quickIds = new Set([...QUICK_SETUP_PROVIDERS.map(quickServiceId), ...LEGACY_QUICK_IDS]);
  const keyed: string[] = [];
  for (const p of QUICK_SETUP_PROVIDERS) {
    if (keyStatus.has[providerKeyAccount(p.id)] !== true) continue;
    ensureQuickProvider(p);
    keyed.push(quickServiceId(p));
  }
  const kiloOn = s.kiloFree !== false;
  if (kiloOn) ensureKiloProvider();
  const gatewayOn = s.flaOn && s.flaBase !== '' && keyStatus.has[providerKeyAccount(GATEWAY_ID)] === true;
  if (gatewayOn) ensureGatewayProvider(s.flaBase);

  const reseat = (list: readonly string[], gatewayService: string): string[] => {
    const rest = list.filter((id) => !quickIds.has(id));
    const own = rest.filter((id) => !isKiloService(id) && !isFreeService(id));
    const others = rest.filter((id) => isKiloService(id) || isFreeService(id));
    const placed = placeKiloServices([...own, ...keyed, ...others], kiloOn, isFreeService).filter(
      (id) => !isGatewayService(id),
    );
    if (!gatewayOn) return placed;
    const at = placed.findIndex((id) => isKiloService(id) || isFreeService(id));
    placed.splice(at < 0 ? placed.length : at, 0, gatewayService);
    return placed;
  };
  s.aiServices = reseat(s.aiServices, GATEWAY_AI_SERVICE);
  s.transServices = reseat(s.transServices, GATEWAY_TRANSLATION_SERVICE);
}
