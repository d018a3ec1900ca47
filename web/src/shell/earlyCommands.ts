// The first start-up command, sent by the entry while the rest of the interface still loads;
// the start-up sequence takes its answer instead of asking again.
import { commandApi } from './commandApi';

let platform: Promise<string> | undefined;

export function sendEarlyCommands(): void {
  platform ??= commandApi.platform();
  platform.catch(() => {}); // the taker reports nothing either: the platform is cosmetic
}

/** The early answer once, then a fresh call. */
export function takePlatform(): Promise<string> {
  const answer = platform ?? commandApi.platform();
  platform = undefined;
  return answer;
}
