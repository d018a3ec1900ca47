// The GitHub hub block of the settings page: the repository field, the check and "지금 맞추기".
import { commandApi } from '../shell/commandApi';
import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { Settings } from '../shell/settingsDefaults';
import { errorText } from '../shell/text';
import { HUB_REPO_MISSING, normalisedHub, repoCheckText, repoFromField } from './hubText';
import { syncClient } from './syncClient.svelte';

export interface HubHost {
  api: Pick<typeof commandApi, 'ghRepoInfo'>;
  settings: { s: Settings };
  client: { hubChanged(): Promise<void>; readonly hubMsg: string; readonly hubOn: boolean };
  toast: (text: string, kind: 'ok' | 'error') => void;
}

export class HubSettings {
  /** The check line: "…", "✓ …" or "✗ …"; "" when there is none. */
  checkText = $state('');

  readonly #host: HubHost;

  constructor(host: HubHost) {
    this.#host = host;
  }

  get #hub() {
    return this.#host.settings.s.hub;
  }

  /** The repository field changed. */
  setRepo(text: string): void {
    const { owner, repo } = repoFromField(text);
    this.#host.settings.s.hub = { ...this.#hub, owner, repo };
    this.checkText = '';
  }

  normalise(): void {
    this.#host.settings.s.hub = normalisedHub(this.#hub);
  }

  /** The switch: turning it on with a repository named runs a round at once. */
  async toggle(): Promise<void> {
    const on = !this.#hub.on;
    this.#host.settings.s.hub = { ...this.#hub, on };
    if (on && this.#hub.owner !== '' && this.#hub.repo !== '') await this.syncNow();
  }

  async check(): Promise<void> {
    this.normalise();
    const { owner, repo } = this.#hub;
    if (owner === '' || repo === '') {
      this.checkText = HUB_REPO_MISSING;
      return;
    }
    this.checkText = '…';
    try {
      this.checkText = repoCheckText(await this.#host.api.ghRepoInfo(owner, repo));
    } catch (e) {
      this.checkText = `✗ ${errorText(e)}`;
    }
  }

  /** The GitHub key was saved or deleted: the check and the hub line say what it does now. */
  async keyChanged(): Promise<void> {
    if (this.checkText !== '') await this.check();
    if (this.#host.client.hubOn) await this.#host.client.hubChanged();
  }

  async syncNow(): Promise<void> {
    this.normalise();
    await this.#host.client.hubChanged();
    const msg = this.#host.client.hubMsg;
    if (msg.startsWith('⚠')) this.#host.toast(`GitHub 허브: ${msg}`, 'error');
    else this.#host.toast(`GitHub 허브와 맞췄습니다 ${msg}`, 'ok');
  }
}

export const hubSettings = new HubSettings({
  api: commandApi,
  settings: settingsStore,
  client: syncClient,
  toast: (text, kind) => layoutState.toast(text, kind),
});
