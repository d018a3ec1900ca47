// What the user types into the sync row and has not applied yet: it outlives closing and opening
// the row, and starts again from the settings each time the settings page is opened.
import { settingsStore } from '../shell/settings.svelte';
import { relaySettings } from './relaySettings.svelte';

export const syncRow = $state({ folder: '' });

/** A new visit of the settings page: the fields show the stored values. */
export function resetSyncRow(): void {
  syncRow.folder = settingsStore.s.tavroRoot;
  relaySettings.field = settingsStore.s.relay.url;
  relaySettings.checkText = '';
}
