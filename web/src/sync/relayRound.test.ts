// The relay round and live stream in the controller and the relay block's operations, over the
// store model with a relay.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, type Settings } from '../shell/settingsDefaults';
import { clip, libText, names, openSyncDevice, type SyncDevice } from '../test/syncDevices';
import { SyncStoreModel, type ModelDevice } from '../test/syncStoreModel';
import { libraryDataset } from './records';
import { RelaySettings } from './relaySettings.svelte';
import { RELAY_GAP_NOTE, relayLineText, relayRoundText, relayUrlFromField } from './relayText';
import { SyncClient } from './syncClient.svelte';

const NOW = 1_700_000_000_000;
const URL = 'https://relay.example/r';
let clock = NOW;
const now = () => clock;


interface Device extends SyncDevice {
  view: { visible: boolean; mobile: boolean };
}

async function device(model: SyncStoreModel, dev: string, library: string, settings: Partial<Settings> = { relay: { url: ` ${URL} ` } }): Promise<Device> {
  const d = model.device(dev, now);
  d.files.set('library.jsonl', library);
  const view = { visible: true, mobile: false };
  const page = await openSyncDevice(d, now, settings, { visible: () => view.visible, mobile: () => view.mobile, listen: d.listen });
  return { ...page, view };
}

const ownLines = (a: Device) => a.d.model.folders.get(a.d.dir('', libraryDataset))?.logs.get(a.d.dev)?.length ?? 0;
const callNames = (d: ModelDevice) => d.calls.map((c) => c.name);

beforeEach(() => {
  clock = NOW;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the relay round of a pass', () => {
  it('runs after the GitHub round and before the join, with the trimmed address, and shows its counts', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')), { relay: { url: ` ${URL} ` }, hub: { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' } });
    await a.client.run('start');
    // A first meeting: the join finds no log of its own and waits for both rounds.
    const calls = callNames(a.d);
    expect(calls.slice(0, 2)).toEqual(['tavsync_gh', 'tavsync_read']);
    expect(calls.slice(2, 4)).toEqual(['relay_round', 'tavsync_read']);
    expect(a.d.callsOf('relay_round')[0]).toEqual({ root: '', ds: libraryDataset, url: URL });
    expect([a.client.relayAt, a.client.relayMsg]).toEqual([NOW, '↑0 ↓0']);
  });

  it('a failing round shows "⚠" and the pass goes on; a later round replaces it', async () => {
    const model = new SyncStoreModel();
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    expect([a.client.state, a.client.relayMsg, a.client.relayAt]).toEqual(['ok', '⚠ 중계에 닿지 못함: Could not connect to server', 0]);
    model.relay(URL);
    await a.client.run('manual');
    // The round of a pass comes before its join: this one pushes what the join wrote.
    expect(a.client.relayMsg).toBe(`↑${ownLines(a)} ↓0`);
  });

  it('a round that found the relay no longer holding what this device missed adds the note', async () => {
    const model = new SyncStoreModel();
    model.relay(URL).oldest = 40;
    const a = await device(model, 'a', libText());
    await a.client.run('start');
    expect(a.client.relayMsg).toBe(`↑0 ↓0${RELAY_GAP_NOTE}`);
    expect(RELAY_GAP_NOTE).toBe(' · 30일 넘게 떨어져 있던 사이는 데이터 폴더 기록으로 메움');
  });

  it('a written edit is pushed by a round 1 s later; pushNow runs a pending round at once', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    await a.client.run('manual');
    a.d.calls.length = 0;
    a.library.rename('x', 'edited');
    await a.client.flush();
    await vi.advanceTimersByTimeAsync(999);
    expect(a.d.callsOf('relay_round')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.d.callsOf('relay_round')).toHaveLength(1);
    expect(a.client.relayMsg).toBe('↑1 ↓0');

    a.library.rename('x', 'edited again');
    a.d.calls.length = 0;
    await a.client.pushNow();
    // Written, pushed, and nothing read: the round ran outside the pass loop.
    expect(callNames(a.d).filter((n) => n !== 'tavsync_sig')).toEqual(['tavsync_write', 'relay_round']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(a.d.callsOf('relay_round')).toHaveLength(1);
  });
});

describe('the live stream', () => {
  it('is not started before the first join, and the listener is registered once', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.live(true);
    await a.client.live(true);
    expect([a.client.relayLive, a.d.callsOf('relay_stream_start')]).toEqual([false, []]);
    expect(a.d.listeners.get('relay-changed')).toHaveLength(1);

    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.callsOf('relay_stream_start')).toEqual([{ root: '', ds: libraryDataset, url: URL }]);
    expect(a.client.relayLive).toBe(true);
    expect(a.d.listeners.get('relay-changed')).toHaveLength(1);
  });

  it('an edit on one device reaches the other through the stream, whose pass runs no round', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x', 'from a')));
    const b = await device(model, 'b', libText());
    await a.client.run('start');
    await a.client.run('manual');
    await vi.advanceTimersByTimeAsync(0);
    await b.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    expect(names(b.library)).toEqual(['from a']);
    b.d.calls.length = 0;

    a.library.rename('x', 'edited on a');
    await a.client.flush();
    await vi.advanceTimersByTimeAsync(1_000);
    model.announce(URL);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(b.library)).toEqual(['edited on a']);
    expect(b.d.callsOf('relay_round')).toEqual([]);
  });

  it('three "relay-changed" during a pass cause exactly one more pass, without a round', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    a.d.calls.length = 0;
    let sent = false;
    a.d.gate = (name) => {
      if (name !== 'tavsync_read' || sent) return;
      sent = true;
      for (let i = 0; i < 3; i++) a.d.emit('relay-changed', 1);
    };
    await a.client.run('relay-live');
    await vi.advanceTimersByTimeAsync(0);
    expect(a.d.callsOf('tavsync_read')).toHaveLength(2);
    expect(a.d.callsOf('relay_round')).toEqual([]);
  });

  it.each([
    ['a desktop keeps the stream while hidden', false, 0, true],
    ['a phone stops it while hidden', true, 1, false],
  ])('%s; the pass on return keeps or restarts it', async (_label, mobile, stops, liveWhileHidden) => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    a.view.mobile = mobile;
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    a.d.calls.length = 0;

    a.view.visible = false;
    await a.client.pushNow();
    await a.client.background();
    await vi.advanceTimersByTimeAsync(0);
    expect([a.d.callsOf('relay_stream_stop').length, a.client.relayLive, a.d.stream !== undefined]).toEqual([stops, liveWhileHidden, liveWhileHidden]);

    a.view.visible = true;
    await a.client.run('resume');
    await vi.advanceTimersByTimeAsync(0);
    expect([a.client.relayLive, a.d.stream !== undefined]).toEqual([true, true]);
    expect(a.d.callsOf('relay_stream_start')).toHaveLength(mobile ? 1 : 0);
  });

  it('a failed start shows "⚠" and still counts the stream as asked for', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    a.d.failing.set('relay_stream_start', '중계 주소는 http(s):// 로 시작해야 합니다');
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    expect([a.client.relayMsg, a.client.relayLive]).toEqual(['⚠ 중계 주소는 http(s):// 로 시작해야 합니다', true]);
  });

  it('a failed stop is ignored', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    const msg = a.client.relayMsg;
    a.d.failing.set('relay_stream_stop', 'gone');
    await a.client.live(false);
    expect([a.client.relayLive, a.client.relayMsg]).toEqual([false, msg]);
  });
});

describe('the relay address', () => {
  function block(client: SyncClient, settings: { s: Settings }, check: () => Promise<string> = async () => 'v3') {
    const relayCheck = vi.fn(check);
    return { panel: new RelaySettings({ api: { relayCheck }, settings, client }), relayCheck };
  }

  it.each([
    [' https://r.example/relay// ', 'https://r.example/relay'],
    ['http://127.0.0.1:9/', 'http://127.0.0.1:9'],
    ['  ', ''],
    ['https://r.example', 'https://r.example'],
  ])('%j is stored as %j', (field, stored) => {
    expect(relayUrlFromField(field)).toBe(stored);
  });

  it('applied with trailing slashes: stored without them, the stream stopped, one round, started on the new address', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    model.relay('https://other.example/r');
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    const { panel } = block(a.client, a.settings);
    panel.field = ' https://other.example/r// ';
    panel.checkText = '✓ old';
    expect(panel.canApply).toBe(true);
    a.d.calls.length = 0;
    await panel.applyRelayUrl();
    expect([a.settings.s.relay.url, panel.field, panel.checkText, panel.canApply]).toEqual(['https://other.example/r', 'https://other.example/r', '', false]);
    // The pass of the round may start the stream too; the last start is on the new address.
    const relayCalls = a.d.calls.filter((c) => c.name.startsWith('relay'));
    expect(relayCalls.slice(0, 3).map((c) => c.name)).toEqual(['relay_stream_stop', 'relay_round', 'relay_stream_start']);
    expect(relayCalls.at(-1)).toEqual({ name: 'relay_stream_start', args: { root: '', ds: libraryDataset, url: 'https://other.example/r' } });
    expect(a.d.callsOf('relay_round')).toEqual([{ root: '', ds: libraryDataset, url: 'https://other.example/r' }]);
    expect(a.d.stream?.url).toBe('https://other.example/r');
    expect(a.client.relayLive).toBe(true);
  });

  it('applied empty: the stream stops, no round runs, the address is gone', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await device(model, 'a', libText(clip('x')));
    await a.client.run('start');
    await vi.advanceTimersByTimeAsync(0);
    const { panel } = block(a.client, a.settings);
    panel.field = ' / ';
    a.d.calls.length = 0;
    await panel.applyRelayUrl();
    expect(callNames(a.d)).toEqual(['relay_stream_stop']);
    expect([a.settings.s.relay.url, a.client.relayUrl, a.client.relayLive, a.client.relayMsg]).toEqual(['', '', false, '']);
  });

  it.each([
    ['an answer', async () => 'v1.2', '✓ 중계 서버 v1.2 — 연결됩니다'],
    ['an empty version', async () => '', '✓ 중계 서버  — 연결됩니다'],
    [
      'a refusal',
      async () => {
        throw '중계 401: nope';
      },
      '✗ 중계 401: nope',
    ],
  ])('the check of the typed address with %s', async (_label, answer, text) => {
    const settings = { s: { ...defaultSettings(), tavroRoot: '/sync', relay: { url: URL } } };
    const client = { relayChanged: vi.fn(async () => undefined), relayReachable: vi.fn(async () => undefined) } as unknown as SyncClient;
    const { panel, relayCheck } = block(client, settings, answer);
    panel.field = ' https://typed.example ';
    const done = panel.checkRelay();
    expect(panel.checkText).toBe('…');
    await done;
    expect(relayCheck.mock.calls).toEqual([['/sync', libraryDataset, 'https://typed.example']]);
    expect(panel.checkText).toBe(text);
  });

  it.each([
    [{ relayMsg: '', relayAt: NOW, relayLive: true, relayConnected: true }, ''],
    [{ relayMsg: '⚠ 중계에 닿지 못함: x', relayAt: NOW, relayLive: true, relayConnected: false }, '⚠ 중계에 닿지 못함: x'],
    [{ relayMsg: '↑1 ↓2', relayAt: NOW, relayLive: true, relayConnected: true }, /^✓ \d\d:\d\d · 실시간 연결됨 · ↑1 ↓2$/],
    [{ relayMsg: '↑1 ↓2', relayAt: NOW, relayLive: true, relayConnected: false }, /^✓ \d\d:\d\d · 연결 대기 · ↑1 ↓2$/],
    [{ relayMsg: '↑0 ↓0', relayAt: NOW, relayLive: false, relayConnected: false }, /^✓ \d\d:\d\d · 연결 대기 · ↑0 ↓0$/],
  ])('the relay line of %j', (v, line) => {
    if (typeof line === 'string') expect(relayLineText(v)).toBe(line);
    else expect(relayLineText(v)).toMatch(line);
  });
});

describe('relayRoundText', () => {
  it.each([
    [{ up: 1, down: 2, gap: false }, '↑1 ↓2'],
    [{ up: 0, down: 3, gap: false, skipped: [] }, '↑0 ↓3'],
    [{ up: 0, down: 3, gap: true, skipped: ['dev-c.jsonl'] }, `↑0 ↓3${RELAY_GAP_NOTE} · 건너뜀 1개: dev-c.jsonl`],
  ])('names the logs whose lines could not land: %j', (r, text) => {
    expect(relayRoundText(r)).toBe(text);
  });
});
