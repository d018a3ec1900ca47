// The GitHub round in the controller and the hub block's operations, over the store model.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type Settings } from '../shell/settingsDefaults';
import { clip, libText, names, openSyncDevice, type SyncDevice } from '../test/syncDevices';
import { SyncStoreModel } from '../test/syncStoreModel';
import { HubSettings } from './hubSettings.svelte';
import { HUB_REPO_MISSING } from './hubText';
import { libraryDataset } from './records';

const NOW = 1_700_000_000_000;
let clock = NOW;
const now = () => clock;

const hubOn = { on: true, owner: ' me ', repo: 'lib ', branch: '  ', dir: ' sync ' };

type Device = SyncDevice;

async function device(model: SyncStoreModel, dev: string, library: string, settings: Partial<Settings> = {}): Promise<Device> {
  const d = model.device(dev, now);
  d.files.set('library.jsonl', library);
  return openSyncDevice(d, now, settings);
}


beforeEach(() => {
  clock = NOW;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the GitHub round of a pass', () => {
  it('sends the trimmed hub settings and records the counts', async () => {
    const a = await device(new SyncStoreModel(), 'a', libText(clip('x')), { hub: hubOn });
    await a.client.run('start');
    expect(a.d.callsOf('tavsync_gh')[0]).toEqual({ root: '', ds: libraryDataset, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' });
    expect(a.d.calls[0].name).toBe('tavsync_gh');
    expect([a.client.hubAt, a.client.hubFiles, a.client.hubMsg]).toEqual([NOW, 0, '↑0 ↓0']);
    expect(a.client.state).toBe('ok');
  });

  it('a failure before the join fails the pass; after it only the hub line shows it', async () => {
    const a = await device(new SyncStoreModel(), 'a', libText(clip('x')), { hub: hubOn });
    a.d.failing.set('tavsync_gh', 'network: timed out');
    await a.client.run('start');
    expect([a.client.state, a.client.message]).toEqual(['error', 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — network: timed out']);
    expect(a.client.hubMsg).toBe('⚠ network: timed out');
    expect(a.client.hubAt).toBe(0);
    expect(a.d.callsOf('tavsync_write')).toEqual([]);

    a.d.failing.delete('tavsync_gh');
    await a.client.run('manual');
    expect(a.client.state).toBe('ok');
    const at = a.client.hubAt;
    clock += 1000;
    a.d.failing.set('tavsync_gh', 'CONFLICT: x');
    await a.client.run('manual');
    expect([a.client.state, a.client.hubMsg, a.client.hubAt]).toEqual(['ok', '⚠ CONFLICT: x', at]);
  });

  it('the poll runs a round 60 s after the last one started, also after a failed start', async () => {
    const a = await device(new SyncStoreModel(), 'a', libText(clip('x')), { hub: hubOn });
    a.d.failing.set('tavsync_gh', 'network: down');
    await a.client.run('start');
    a.d.calls.length = 0;
    clock += 30_000;
    await a.client.poll();
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(0);
    clock += 30_001;
    await a.client.poll();
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(1);
  });

  it('rounds follow the join after 500 ms and every written edit after 5 s', async () => {
    const a = await device(new SyncStoreModel(), 'a', libText(clip('x')), { hub: hubOn });
    await a.client.run('start');
    a.d.calls.length = 0;
    await vi.advanceTimersByTimeAsync(499);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(1);

    a.library.rename('x', 'edited');
    await a.client.flush();
    a.d.calls.length = 0;
    await vi.advanceTimersByTimeAsync(4_999);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.d.callsOf('tavsync_gh')).toHaveLength(1);
  });

  it('without a repository nothing goes to GitHub', async () => {
    const a = await device(new SyncStoreModel(), 'a', libText(clip('x')), { hub: { ...hubOn, repo: ' ' } });
    await a.client.run('start');
    await a.client.hubChanged();
    expect(a.d.callsOf('tavsync_gh')).toEqual([]);
    expect(a.client.hubOn).toBe(false);
  });

  it('two devices on separate roots meet through the hub', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', libText(clip('x', 'from a')), { hub: hubOn });
    const b = await device(model, 'b', libText(), { hub: hubOn });
    await a.client.run('start');
    // A's log reaches the hub with the round that follows its join.
    await vi.advanceTimersByTimeAsync(500);
    await b.client.run('start');
    expect(names(b.library)).toEqual(['from a']);
    b.library.rename('x', 'edited on b');
    await b.client.flush();
    await b.client.hubChanged();
    await a.client.hubChanged();
    expect(names(a.library)).toEqual(['edited on b']);
    expect(a.client.hubMsg).toBe('↑0 ↓1');
  });
});

describe('the hub block', () => {
  function block(hub: Partial<Settings['hub']>, answer: () => Promise<unknown> = async () => ({})) {
    const settings = { s: { ...defaultSettings(), hub: { ...defaultSettings().hub, ...hub } } };
    const client = { hubMsg: '', hubOn: hub.on === true && !!hub.owner && !!hub.repo, hubChanged: vi.fn(async () => undefined) };
    const toast = vi.fn();
    const ghRepoInfo = vi.fn(answer);
    const panel = new HubSettings({ api: { ghRepoInfo } as never, settings, client, toast });
    return { panel, settings, client, toast, ghRepoInfo };
  }

  it.each([
    ['a pasted address', { owner: 'x/y', repo: '' }, ['x', 'y'], '✓ x/y (비공개, 쓰기 가능)'],
    ['nothing named', { owner: '', repo: '' }, null, HUB_REPO_MISSING],
    ['a repository without owner', { owner: '', repo: 'notes' }, null, HUB_REPO_MISSING],
  ])('check with %s', async (_label, hub, asked, text) => {
    const b = block(hub, async () => ({ fullName: 'x/y', private: true, defaultBranch: 'main', canPush: true }));
    await b.panel.check();
    expect(b.ghRepoInfo.mock.calls).toEqual(asked ? [asked] : []);
    expect(b.panel.checkText).toBe(text);
  });

  it('a failed check shows the error after ✗; a changed field clears it', async () => {
    const b = block({ owner: 'a', repo: 'b' }, async () => {
      throw 'Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found';
    });
    await b.panel.check();
    expect(b.panel.checkText).toBe('✗ Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found');
    b.panel.setRepo(' https://github.com/c/d.git ');
    expect([b.settings.s.hub.owner, b.settings.s.hub.repo, b.panel.checkText]).toEqual(['c', 'd', '']);
    b.panel.setRepo('notes');
    expect([b.settings.s.hub.owner, b.settings.s.hub.repo]).toEqual(['', 'notes']);
  });

  it.each([
    ['↑1 ↓2', 'GitHub 허브와 맞췄습니다 ↑1 ↓2', 'ok'],
    ['⚠ network: down', 'GitHub 허브: ⚠ network: down', 'error'],
  ])('"지금 맞추기" after a round ending in %s', async (msg, text, kind) => {
    const b = block({ on: true, owner: 'a', repo: 'b', branch: '' });
    b.client.hubChanged.mockImplementation(async () => {
      b.client.hubMsg = msg;
    });
    await b.panel.syncNow();
    expect(b.settings.s.hub.branch).toBe('main');
    expect(b.toast.mock.calls).toEqual([[text, kind]]);
  });

  it.each([
    ['the hub on, a check shown', { on: true, owner: 'a', repo: 'b' }, '✗ old', 1, 1],
    ['the hub on, nothing checked', { on: true, owner: 'a', repo: 'b' }, '', 0, 1],
    ['the hub off, a check shown', { on: false, owner: 'a', repo: 'b' }, '✗ old', 1, 0],
  ])('a saved or deleted key with %s: the check and the round run again', async (_label, hub, shown, checks, rounds) => {
    const b = block(hub, async () => ({ fullName: 'a/b', private: true, defaultBranch: 'main', canPush: true }));
    b.panel.checkText = shown;
    await b.panel.keyChanged();
    expect([b.ghRepoInfo.mock.calls.length, b.client.hubChanged.mock.calls.length]).toEqual([checks, rounds]);
    if (checks) expect(b.panel.checkText).toBe('✓ a/b (비공개, 쓰기 가능)');
  });

  it('switching on runs a round only when a repository is named', async () => {
    const named = block({ on: false, owner: 'a', repo: 'b' });
    await named.panel.toggle();
    expect([named.settings.s.hub.on, named.client.hubChanged.mock.calls.length]).toEqual([true, 1]);
    const unnamed = block({ on: false, owner: '', repo: '' });
    await unnamed.panel.toggle();
    expect([unnamed.settings.s.hub.on, unnamed.client.hubChanged.mock.calls.length]).toEqual([true, 0]);
    await named.panel.toggle();
    expect([named.settings.s.hub.on, named.client.hubChanged.mock.calls.length]).toEqual([false, 1]);
  });
});
