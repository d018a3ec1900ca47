// The key dialog: a pasted key goes straight to the OS secret store, never into settings.
import { layoutState } from '../shell/layout.svelte';
import { commandApi } from '../shell/commandApi';
import type { SecretStatus } from '../shell/commandTypes';
import { keyHelp } from './catalog';
import { keyMessage } from '../shell/settings-page/settingsRows';

export async function askKey(
  account: string,
  title: string,
  status: SecretStatus | undefined,
  refresh: () => Promise<void> | void,
): Promise<void> {
  const answer = await layoutState.ask(`${title} — API 키`, '', {
    message: keyMessage(keyHelp(account), status),
    placeholder: '키를 붙여넣으세요',
    okLabel: '저장',
    masked: true,
  });
  if (answer === null) return;
  const key = answer.trim();
  try {
    await commandApi.secretSave(account, key);
    layoutState.toast(key ? '키를 저장했습니다' : '키를 지웠습니다', 'ok');
  } catch (e) {
    layoutState.error(e, '키를 저장하지 못했습니다');
  }
  await refresh();
}
