// Stand-in for the sync controller until sync lands: idle, never fails.

export type SyncState = 'off' | 'syncing' | 'ok' | 'idle' | 'error';

class SyncClient {
  state = $state<SyncState>('off');
  message = $state('');
  lastAt = $state(0);
  hubOn = $state(false);

  async run(_reason = ''): Promise<void> {}
  async pushNow(): Promise<void> {}
  async background(): Promise<void> {}
  async poll(): Promise<void> {}
  schedule(_delay = 300): void {}
}

export const syncClient = new SyncClient();

const STATE_TEXT: Record<SyncState, string> = {
  off: '꺼짐',
  syncing: '동기화 중',
  ok: '동기화됨',
  idle: '대기',
  error: '오류',
};

/** Short status for the settings page's sync section. */
export function syncStatusText(): string {
  return STATE_TEXT[syncClient.state];
}
