// Which credential accounts hold a key, as far as the page knows. Only the native side reads
// keys; the page learns presence, never the key.
import { commandApi } from '../shell/commandApi';
import { settingsStore } from '../shell/settings.svelte';
import { QUICK_SETUP_PROVIDERS, providerKeyAccount, translatorCatalog } from './catalog';

/** The accounts asked about, without repeats, in the order they are asked. */
export function statusAccounts(): string[] {
  const accounts = [
    ...settingsStore.s.aiProviders.filter((p) => !p.free).map((p) => providerKeyAccount(p.id)),
    ...QUICK_SETUP_PROVIDERS.map((p) => providerKeyAccount(p.id)),
    'openrouter',
    ...translatorCatalog.filter((t) => t.key).map((t) => t.key!),
  ];
  return [...new Set(accounts)];
}

class KeyStatus {
  /** Account → whether a key is stored. An account missing here has no answer yet. */
  has = $state<Record<string, boolean>>({});

  /** Asks once for every account; a failed call keeps what was known. */
  async refresh(): Promise<void> {
    const accounts = statusAccounts();
    let answer: string[];
    try {
      answer = await commandApi.secretsStatus(accounts);
    } catch {
      return;
    }
    this.has = Object.fromEntries(accounts.map((account, i) => [account, Boolean(answer[i])]));
  }
}

export const keyStatus = new KeyStatus();
