// The relay block of the settings page: the address field, "적용" and "연결 확인".
import { commandApi } from '../shell/commandApi';
import { settingsStore } from '../shell/settings.svelte';
import type { Settings } from '../shell/settingsDefaults';
import { errorText } from '../shell/text';
import { libraryDataset } from './records';
import { relayCheckText, relayUrlFromField } from './relayText';
import { syncClient } from './syncClient.svelte';

export interface RelayHost {
  api: Pick<typeof commandApi, 'relayCheck'>;
  settings: { s: Settings };
  client: { relayChanged(): Promise<void>; relayReachable(): Promise<void> };
}

export class RelaySettings {
  /** The address being typed; the settings page sets it to the stored address when it opens. */
  field = $state('');
  /** The check line: "…", "✓ …" or "✗ …"; "" when there is none. */
  checkText = $state('');

  readonly #host: RelayHost;

  constructor(host: RelayHost) {
    this.#host = host;
  }

  /** "적용" is offered only for an address other than the stored one. */
  get canApply(): boolean {
    return this.field.trim() !== this.#host.settings.s.relay.url;
  }

  async applyRelayUrl(): Promise<void> {
    const url = relayUrlFromField(this.field);
    this.#host.settings.s.relay = { ...this.#host.settings.s.relay, url };
    this.field = url;
    this.checkText = '';
    await this.#host.client.relayChanged();
  }

  /** Checks the address being typed, before it is applied. */
  async checkRelay(): Promise<void> {
    this.checkText = '…';
    try {
      const version = await this.#host.api.relayCheck(this.#host.settings.s.tavroRoot, libraryDataset, this.field.trim());
      this.checkText = relayCheckText(version);
    } catch (e) {
      this.checkText = `✗ ${errorText(e)}`;
      return;
    }
    // What the check just reached (with the token stored now) the stream may not have.
    await this.#host.client.relayReachable();
  }
}

export const relaySettings = new RelaySettings({ api: commandApi, settings: settingsStore, client: syncClient });
