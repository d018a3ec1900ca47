// Start-up steps of the service registry, each run once per installation and recorded in
// `migrated` (quick keys also on a fresh one).
import { settingsStore } from '../shell/settings.svelte';
import { defaultAiServices, defaultTranslationServices, providerKeyAccount, QUICK_SETUP_PROVIDERS } from '../services/catalog';
import { keyStatus } from '../services/keyStatus.svelte';
import { dropKiloWhenOff, reseatServices } from '../services/registry';

function fillEmptyLists(): void {
  const s = settingsStore.s;
  if (!s.aiServices.length) s.aiServices = dropKiloWhenOff(defaultAiServices());
  if (!s.transServices.length) s.transServices = dropKiloWhenOff(defaultTranslationServices());
}

/**
 * Drops keyed providers that cannot answer here: local ones on a phone, others whose key is
 * known to be missing. An unknown key status (a failed status call) drops nothing.
 */
export function pruneKeyless(mobile: boolean): void {
  fillEmptyLists();
  settingsStore.migrateOnce('prune-keyless', () => {
    const s = settingsStore.s;
    const gone = new Set(
      s.aiProviders
        .filter((p) => !p.free)
        .filter((p) =>
          p.baseUrl.includes('localhost') || p.baseUrl.includes('127.0.0.1')
            ? mobile
            : keyStatus.has[providerKeyAccount(p.id)] === false,
        )
        .map((p) => p.id),
    );
    if (gone.size) {
      s.aiProviders = s.aiProviders.filter((p) => !gone.has(p.id));
      const keep = (id: string) => ![...gone].some((p) => id.startsWith(`prov:${p}:`));
      s.aiServices = s.aiServices.filter(keep);
      s.transServices = s.transServices.filter(keep);
    }
    fillEmptyLists();
  });
}

const PORT_8317 = /:8317(\/|$)/;

/** Puts a provider served on port 8317 (a local proxy of Gemini models) first, once. */
export function customFirst(mobile: boolean): void {
  settingsStore.migrateOnce('custom-first', () => {
    const s = settingsStore.s;
    const provider = mobile ? undefined : s.aiProviders.find((p) => !p.free && PORT_8317.test(p.baseUrl));
    const model = provider && (provider.models.find((m) => m.startsWith('gemini-3.8-flash')) ?? provider.models[0]);
    if (provider && model) {
      const id = `prov:${provider.id}:${model}`;
      const mine = (entry: string) => entry.startsWith(`prov:${provider.id}:`);
      if (!s.aiServices.some(mine)) s.aiServices = [id, ...s.aiServices];
      if (!s.transServices.some(mine)) s.transServices = [id, ...s.transServices];
    }
    reseatServices();
  });
}

/** Seats the quick-setup services of keys saved before the lists knew them, once. */
export function quickKeysOnce(): void {
  settingsStore.migrateOnce('qs-keys-1', () => {
    if (QUICK_SETUP_PROVIDERS.some((p) => keyStatus.has[providerKeyAccount(p.id)] === true)) reseatServices();
  });
}
