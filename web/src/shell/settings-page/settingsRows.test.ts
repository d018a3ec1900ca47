import { beforeEach, describe, expect, it, vi } from 'vitest';

const secretSave = vi.fn();
vi.mock('../commandApi', () => ({ commandApi: { secretSave: (...a: unknown[]) => secretSave(...a) } }));

const { SEEK_STEPS, keyBadge, keyMessage, pageAccounts, stepInList, stepInRange } = await import('./settingsRows');
const { orderMenuItems } = await import('./orderMenu');
const { askKey } = await import('../../services/askKey');
const { layoutState } = await import('../layout.svelte');

describe('steppers', () => {
  it.each([
    [12, 1, 15],
    [12, -1, 10],
    [120, 1, 120],
    [5, -1, 5],
    [10, 1, 15],
    [90, -1, 60],
    [200, 1, 120],
    [200, -1, 90],
    [1, -1, 5],
    [1, 1, 5],
  ] as const)('seek step %i moved %i gives %i', (value, dir, next) => {
    expect(stepInList(value, SEEK_STEPS, dir)).toBe(next);
  });

  it('keeps the synced-lyrics retries within 0 and 5', () => {
    let v = 2;
    for (let i = 0; i < 9; i++) v = stepInRange(v, 0, 5, 1);
    expect(v).toBe(5);
    for (let i = 0; i < 9; i++) v = stepInRange(v, 0, 5, -1);
    expect(v).toBe(0);
  });
});

describe('order menu', () => {
  it('removing an entry offers it again with the plus icon', () => {
    const list = ['lrclib', 'lyricsovh'];
    const reopen = vi.fn();
    const offered = ['lrclib', 'netease', 'lyricsovh'];
    const items = orderMenuItems(list, offered, reopen);
    expect(items.map((i) => i.label ?? '—')).toEqual(['1. lrclib', '2. lyricsovh', '↑ lyricsovh 위로', '—', 'netease']);
    items[0].run!();
    expect(list).toEqual(['lyricsovh']);
    expect(reopen).toHaveBeenCalledOnce();
    const again = orderMenuItems(list, offered, reopen);
    expect(again.filter((i) => i.icon === 'plus').map((i) => i.label)).toEqual(['lrclib', 'netease']);
  });

  it('moves an entry up and appends an offered one, editing the list in place', () => {
    const list = ['a', 'b', 'c'];
    const items = orderMenuItems(list, ['a', 'b', 'c', 'd'], () => {});
    items.find((i) => i.label === '↑ c 위로')!.run!();
    expect(list).toEqual(['a', 'c', 'b']);
    items.find((i) => i.label === 'd')!.run!();
    expect(list).toEqual(['a', 'c', 'b', 'd']);
  });
});

describe('keys', () => {
  it.each([
    ['own', '🔑 저장됨'],
    ['bwd', '🔑 다른 앱 키 사용'],
    ['', '키 없음'],
    [undefined, '키 없음'],
  ] as const)('the badge of status %j is %s', (status, badge) => {
    expect(keyBadge(status)).toBe(badge);
  });

  it('tells where to get a key and whose key is in use', () => {
    const guide = { url: 'https://www.discogs.com/settings/developers', note: '무료', how: '복사' };
    expect(keyMessage(guide, 'bwd')).toBe(
      '받는 곳: www.discogs.com (무료) — 복사\n지금은 다른 앱이 저장한 키를 쓰는 중입니다. 여기 저장하면 이 앱 전용 키가 우선합니다.',
    );
    expect(keyMessage(undefined, '')).toBe('키는 OS 보안 저장소에만 보관되며 설정 파일·동기화에는 들어가지 않습니다.');
  });

  it('lists the accounts once each', () => {
    expect(pageAccounts(['nvidia', 'openrouter'], ['deepl', 'papago'])).toEqual([
      'aiprov:nvidia',
      'aiprov:openrouter',
      'openrouter',
      'github',
      'discogs',
      'deepl',
      'papago',
    ]);
  });
});

describe('askKey', () => {
  beforeEach(() => {
    secretSave.mockReset();
    layoutState.toasts = [];
    layoutState.prompt = null;
  });

  async function answer(text: string | null, status: '' | 'own' | 'bwd' = '') {
    const refresh = vi.fn();
    const done = askKey('discogs', 'Discogs 토큰', status, refresh);
    const p = layoutState.prompt!;
    expect(p).toMatchObject({ title: 'Discogs 토큰 — API 키', placeholder: '키를 붙여넣으세요', okLabel: '저장', masked: true });
    expect(p.message).toContain('받는 곳: www.discogs.com (무료 · 앨범 아트 출처)');
    layoutState.prompt = null;
    p.resolve(text);
    await done;
    return refresh;
  }

  it('saves the trimmed key and says so', async () => {
    const refresh = await answer('  tok-123 \n');
    expect(secretSave).toHaveBeenCalledWith('discogs', 'tok-123');
    expect(layoutState.toasts[0]).toMatchObject({ text: '키를 저장했습니다', kind: 'ok' });
    expect(refresh).toHaveBeenCalledOnce();
  });

  it('removes the key when the answer is only spaces', async () => {
    await answer('   ');
    expect(secretSave).toHaveBeenCalledWith('discogs', '');
    expect(layoutState.toasts[0]).toMatchObject({ text: '키를 지웠습니다', kind: 'ok' });
  });

  it('does nothing when cancelled', async () => {
    const refresh = await answer(null);
    expect(secretSave).not.toHaveBeenCalled();
    expect(refresh).not.toHaveBeenCalled();
  });

  it('shows a failed save as an error that says what failed, and still refreshes the status', async () => {
    secretSave.mockRejectedValueOnce('no secret service');
    const refresh = await answer('k');
    expect(layoutState.toasts[0]).toMatchObject({ text: '키를 저장하지 못했습니다: no secret service', kind: 'error' });
    expect(refresh).toHaveBeenCalledOnce();
  });
});
