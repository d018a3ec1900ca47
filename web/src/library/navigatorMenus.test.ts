import { afterEach, describe, expect, it, vi } from 'vitest';
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { moreMenu } from './navigatorMenus';
import { syncBadge } from './syncBadge.svelte';

afterEach(() => {
  syncBadge.register(null);
  vi.restoreAllMocks();
});

describe('the library menu\'s sync entry', () => {
  it.each([
    ['nothing set up', '', { on: false, owner: '', repo: '' }, false, '동기화 설정…'],
    ['the hub switched on without a repository', '', { on: true, owner: '', repo: '' }, false, '동기화 설정…'],
    ['the hub on with a repository', '', { on: true, owner: 'me', repo: 'lib' }, true, '지금 동기화'],
    ['a data folder', '/shared', { on: false, owner: '', repo: '' }, false, '지금 동기화'],
  ])('%s: %s', (_label, root, hub, hubOn, label) => {
    settingsStore.s = { ...defaultSettings(), tavroRoot: root, hub: { ...defaultSettings().hub, ...hub } };
    syncBadge.register({ syncBadgeText: '', state: 'ok', message: '', hubOn, run: () => undefined });
    let items: MenuItem[] = [];
    vi.spyOn(layoutState, 'contextMenu').mockImplementation(((_e: unknown, list: MenuItem[]) => void (items = list)) as never);
    moreMenu({ sel: null } as never, null);
    const labels = items.map((i) => ('label' in i ? i.label : ''));
    expect(labels).toContain(label);
  });
});
