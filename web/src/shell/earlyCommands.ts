// The first start-up commands, sent by the entry while the rest of the interface still loads;
// the start-up sequence takes their answers instead of asking again.
import { commandApi } from './commandApi';

export const SETTINGS_FILE = 'settings.json';

let platform: Promise<string> | undefined;
let settingsText: Promise<string | null> | undefined;

export function sendEarlyCommands(): void {
  platform ??= commandApi.platform();
  platform.catch(() => {}); // the taker reports nothing either: the platform is cosmetic
  settingsText ??= commandApi.storeRead(SETTINGS_FILE);
  settingsText.catch(() => {}); // the settings store reports a failed read when it takes it
}

/** The early answer once, then a fresh call. */
export function takePlatform(): Promise<string> {
  const answer = platform ?? commandApi.platform();
  platform = undefined;
  return answer;
}

/** The early read of the settings file once, then a fresh read. */
export function takeSettingsText(): Promise<string | null> {
  const answer = settingsText ?? commandApi.storeRead(SETTINGS_FILE);
  settingsText = undefined;
  return answer;
}
