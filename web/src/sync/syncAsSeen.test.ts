// Sync as a user sees it, over the in-memory store model: a relay that was away is caught up
// with no edit and no click, one back with fresh data loses nothing, reconnects and retries read
// only what they bring, the stream's state is told honestly, the built-in playlists stay one
// copy whichever way devices meet, and a change of folder during a pass joins the new folder.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadSettings } from '../shell/settingsLoad';
import type { Settings } from '../shell/settingsDefaults';
import { clip, libText, names, openSyncDevice, restoreTimersAndIds, useFakeTimersAndIds, type SyncDevice } from '../test/syncDevices';
import { SyncStoreModel } from '../test/syncStoreModel';
import { libraryDataset } from './records';
import { RelaySettings } from './relaySettings.svelte';
import { RELAY_UNREACHED } from './relayText';
import { FOLDER_NOT_ANSWERING, RELAY_RETRY_MAX_MS, STORE_STALL_MS } from './syncClient.svelte';
import { syncStateLine, syncStatusLine } from './syncText';

const URL = 'https://relay.example/r';
const BUILT_IN_NAMES = ["Best '90s Alternative Playlist Ever", 'Best of Classic Rock'];
let clock = 1_700_000_000_000;
const now = () => clock;

/** A page on a new device; `library` null starts it without a library file (seeded). */
async function open(model: SyncStoreModel, dev: string, library: string | null, settings: Partial<Settings> = {}): Promise<SyncDevice> {
  const d = model.device(dev, now);
  if (library !== null) d.files.set('library.jsonl', library);
  return openSyncDevice(d, now, settings, { listen: d.listen, visible: () => true });
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const summary = (p: SyncDevice) => syncStatusLine(p.client);

/** Two relay-only devices, live, b holding what a had. */
async function twoDevices() {
  const model = new SyncStoreModel();
  const relay = model.relay(URL);
  const relaySettings = { relay: { url: URL } };
  const a = await open(model, 'a', libText(clip('x', 'from a')), relaySettings);
  const b = await open(model, 'b', libText(), relaySettings);
  for (const p of [a, b]) {
    await p.client.run('start');
    await settle();
    p.d.emit('relay-stream', 200);
  }
  await a.client.run('manual');
  await b.client.run('manual');
  model.announce(URL);
  await settle();
  expect(names(b.library)).toEqual(['from a']);
  return { model, relay, a, b };
}

beforeEach(() => {
  clock = 1_700_000_000_000;
  useFakeTimersAndIds();
});

afterEach(restoreTimersAndIds);

describe('a relay that was away', () => {
  it('is caught up with no edit and no click: failed rounds are tried again, waiting 2 s doubling to a minute', async () => {
    const { model, relay, a, b } = await twoDevices();
    relay.down = true;
    for (const p of [a, b]) p.d.emit('relay-stream', 0);
    for (const p of [a, b]) expect(summary(p)).toMatch(new RegExp(`^${RELAY_UNREACHED} · `));

    const tries: number[] = [];
    a.d.gate = (name) => void (name === 'relay_round' && tries.push(Date.now()));
    a.library.addFolder(null, 'made on a offline');
    b.library.addFolder(null, 'made on b offline');
    await a.client.flush();
    await b.client.flush();
    // Eight tries over about three minutes, all failing.
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 + 4_000 + 8_000 + 16_000 + 32_000 + 60_000 + 60_000);
    const waits = tries.slice(1).map((t, i) => t - tries[i]);
    expect(waits).toEqual([2_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000]);
    expect(a.client.relayMsg).toMatch(/^⚠ 중계에 닿지 못함/);

    relay.down = false;
    await vi.advanceTimersByTimeAsync(RELAY_RETRY_MAX_MS + 1_000);
    for (const p of [a, b]) expect(names(p.library)).toEqual(['from a', 'made on a offline', 'made on b offline']);
    expect(a.library.text()).toBe(b.library.text());
    expect(model.relay(URL).ops.length).toBeGreaterThan(0);
    // Caught up, the retries stop.
    const after = tries.length;
    await vi.advanceTimersByTimeAsync(5 * RELAY_RETRY_MAX_MS);
    expect(tries.length).toBe(after);
  });

  it('the stream opening again runs a round at once, before the next retry is due', async () => {
    const { relay, a } = await twoDevices();
    relay.down = true;
    a.d.emit('relay-stream', 0);
    a.library.addFolder(null, 'while away');
    await a.client.flush();
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 + 4_000);
    a.d.calls.length = 0;

    relay.down = false;
    a.d.emit('relay-stream', 200);
    await settle();
    expect(a.d.callsOf('relay_round')).toHaveLength(1);
    expect(relay.ops.some((o) => o.line.v === 'while away')).toBe(true);
    expect(a.client.relayConnected).toBe(true);
    expect(summary(a)).toMatch(/^실시간 · /);
  });

  it('a relay back under a new store gets the rest of the log from the round after the one that found it', async () => {
    const { relay, a } = await twoDevices();
    relay.down = true;
    a.library.addFolder(null, 'while away');
    await a.client.flush();
    await vi.advanceTimersByTimeAsync(1_000);
    relay.reset();
    relay.down = false;
    await vi.advanceTimersByTimeAsync(2_000 + 1_000);
    expect(relay.ops.map((o) => o.line.v)).toEqual(expect.arrayContaining(['from a', 'while away']));
  });

  it('an outage with no edit: idle devices give a relay that came back empty their logs by themselves', async () => {
    const { model, relay, a, b } = await twoDevices();
    relay.down = true;
    for (const p of [a, b]) p.d.emit('relay-stream', 0);
    relay.reset();
    relay.down = false;
    // The streams stay down (their own back-off); no one edits.
    await vi.advanceTimersByTimeAsync(2_000 + 1_000);
    expect(relay.ops.map((o) => o.dev).sort()).toEqual(['a', 'a', 'a', 'a', 'a', 'a']);
    // A new device joining now sees a's library, not only its own.
    const c = await open(model, 'c', libText(), { relay: { url: URL } });
    await c.client.run('start');
    expect(names(c.library)).toEqual(['from a']);
  });
});

describe('a relay back with fresh data', () => {
  it('the streams open again before any round; every edit then reaches both devices, below and past the old cursor', async () => {
    const { model, relay, a: e, b: f } = await twoDevices();
    // Another device's lines raise the relay's numbering far past what a new store starts from.
    const z = model.device('z', now);
    const events = (n: number) => {
      z.write('', libraryDataset, Array.from({ length: n }, () => ({ r: 'x', f: 'name', v: 'from a' })));
      z.relayRound('', libraryDataset, URL);
      model.announce(URL);
    };
    const edit = async (p: SyncDevice, name: string) => {
      p.library.addFolder(null, name);
      await p.client.flush();
      await vi.advanceTimersByTimeAsync(1_000);
      model.announce(URL);
      await settle();
    };
    events(345);
    await settle();
    expect(e.d.relayStateAt(URL)!.cursor).toBeGreaterThanOrEqual(345);

    relay.down = true;
    for (const p of [e, f]) p.d.emit('relay-stream', 0);
    relay.reset();
    relay.down = false;
    model.reopenStreams(URL);
    await settle();
    for (const p of [e, f]) expect(summary(p)).toMatch(/^실시간 · /);

    // Numbered below the old cursor: live at once.
    await edit(f, 'made on f');
    expect(names(e.library)).toEqual(['from a', 'made on f']);
    // Past it.
    events(400);
    await settle();
    await edit(e, 'made on e');
    await edit(f, 'made on f again');
    for (const p of [e, f]) expect(names(p.library)).toEqual(['from a', 'made on e', 'made on f', 'made on f again']);
    expect(e.library.text()).toBe(f.library.text());
    for (const p of [e, f]) expect(p.d.relayStateAt(URL)).toMatchObject({ epoch: relay.epoch, cursor: relay.ops.at(-1)!.seq });
  });
});

describe('quieter rounds', () => {
  it('reconnects and retries run the relay round alone; the dataset is read only when a round brought lines', async () => {
    const { relay, a, b } = await twoDevices();
    a.d.calls.length = 0;

    // An idle stream lost and opened again, ten times.
    for (let i = 0; i < 10; i++) {
      a.d.emit('relay-stream', 0);
      a.d.emit('relay-stream', 200);
      await settle();
    }
    expect(a.d.callsOf('relay_round')).toHaveLength(10);
    expect(a.d.callsOf('tavsync_read')).toHaveLength(0);

    // The relay away: an edit's pass reads once, the retries after it never.
    relay.down = true;
    a.library.addFolder(null, 'while away');
    await a.client.flush();
    await vi.advanceTimersByTimeAsync(1_000);
    a.d.calls.length = 0;
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000 + 16_000);
    expect(a.d.callsOf('relay_round')).toHaveLength(4);
    expect(a.d.callsOf('tavsync_read')).toHaveLength(0);

    // Back, with a line from b: the retry that brings it reads once.
    relay.down = false;
    b.library.addFolder(null, 'made on b');
    await b.client.flush();
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.advanceTimersByTimeAsync(32_000 + 1_000);
    expect(a.d.callsOf('tavsync_read')).toHaveLength(1);
    expect(names(a.library)).toEqual(['from a', 'made on b', 'while away']);
    expect(relay.ops.some((o) => o.line.v === 'while away')).toBe(true);
  });
});

describe('the stream state', () => {
  it('told before the start has answered is kept', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await open(model, 'a', libText(clip('x')), { relay: { url: URL } });
    a.d.gate = (name) => void (name === 'relay_stream_start' && a.d.emit('relay-stream', 200));
    await a.client.run('start');
    await settle();
    expect([a.client.relayLive, a.client.relayConnected, summary(a)]).toEqual([true, true, '실시간 · 기기 1대']);
  });

  it('from a stream the page let go of changes nothing', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await open(model, 'a', libText(clip('x')), { relay: { url: URL } });
    await a.client.run('start');
    await settle();
    await a.client.live(false);
    a.d.emit('relay-stream', 200);
    expect([a.client.relayConnected, summary(a)]).toEqual([false, '중계 · 기기 1대']);
  });
});

describe('the relay token stored after the start', () => {
  it('a refused stream says the relay is not reached; once rounds get through the stream starts anew', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await open(model, 'a', libText(clip('x')), { relay: { url: URL } });
    a.d.failing.set('relay_round', '중계 401: unauthorized');
    await a.client.run('start');
    await settle();
    a.d.emit('relay-stream', 401);
    expect([a.client.relayLive, a.client.relayConnected, summary(a)]).toEqual([true, false, `${RELAY_UNREACHED} · 기기 1대`]);
    expect(a.d.callsOf('relay_stream_start')).toHaveLength(1);

    // The token is stored: the next retry of the round gets through and restarts the stream.
    a.d.failing.delete('relay_round');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(a.d.callsOf('relay_stream_start')).toHaveLength(2);
    a.d.emit('relay-stream', 200);
    expect(summary(a)).toBe('실시간 · 기기 1대');
  });

  it.each([
    ['a refused stream', 401, 2],
    ['an open stream', 200, 1],
  ])('a successful check restarts %s only when it is not open', async (_label, status, starts) => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await open(model, 'a', libText(clip('x')), { relay: { url: URL } });
    await a.client.run('start');
    await settle();
    a.d.emit('relay-stream', status);
    const panel = new RelaySettings({ api: { relayCheck: async () => 'v1' }, settings: a.settings, client: a.client });
    panel.field = URL;
    await panel.checkRelay();
    expect(panel.checkText).toBe('✓ 중계 서버 v1 — 연결됩니다');
    expect(a.d.callsOf('relay_stream_start')).toHaveLength(starts);
  });
});

describe('the built-in playlists', () => {
  type Way = 'folder' | 'hub' | 'relay';
  const hub = { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' };

  /** A new device: starts seeded on its own folder, then meets the others the given way. */
  async function join(model: SyncStoreModel, dev: string, way: Way, edit?: (p: SyncDevice) => void, restart = false): Promise<SyncDevice> {
    clock += 60_000;
    let p = await open(model, dev, null);
    await p.client.run('start');
    await settle();
    if (restart) {
      p = await openSyncDevice(p.d, now, {}, { listen: p.d.listen, visible: () => true });
      await p.client.run('start');
      await settle();
    }
    if (edit) {
      edit(p);
      await p.client.flush();
    }
    if (way === 'folder') await p.client.changeRoot('/shared');
    if (way === 'hub') {
      p.settings.s.hub = hub;
      await p.client.hubChanged();
    }
    if (way === 'relay') {
      p.settings.s.relay = { url: URL };
      await p.client.relayChanged();
    }
    await settle();
    return p;
  }

  async function everyoneSyncs(model: SyncStoreModel, pages: SyncDevice[]): Promise<void> {
    for (let i = 0; i < 3; i++) {
      for (const p of pages) {
        await p.client.run(p.settings.s.hub.on ? 'hub' : 'manual');
        await vi.advanceTimersByTimeAsync(2_000);
      }
      model.announce(URL);
      await settle();
    }
  }

  it.each<Way>(['folder', 'hub', 'relay'])('six devices meeting through the %s keep one copy of each', async (way) => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const pages: SyncDevice[] = [];
    for (const dev of ['a', 'b', 'c', 'd', 'e', 'f']) {
      pages.push(await join(model, dev, way));
      await everyoneSyncs(model, pages);
    }
    for (const p of pages) expect(names(p.library)).toEqual(BUILT_IN_NAMES);
    expect(new Set(pages.map((p) => p.library.text())).size).toBe(1);
  });

  it('a device that changed its library before joining keeps its changes', async () => {
    const model = new SyncStoreModel();
    const a = await join(model, 'a', 'folder');
    const b = await join(model, 'b', 'folder', (p) => {
      const rock = p.library.nodes.find((n) => n.name === 'Best of Classic Rock')!;
      p.library.rename(rock.id, 'my rock');
      p.library.addFolder(null, 'mine');
    });
    await everyoneSyncs(model, [a, b]);
    for (const p of [a, b]) expect(names(p.library)).toEqual([...BUILT_IN_NAMES, 'mine', 'my rock']);
  });

  it.each<[Way, boolean]>([
    ['folder', false],
    ['hub', false],
    ['relay', false],
    ['folder', true],
    ['relay', true],
  ])('one deleted and one renamed before another device joins through the %s (restarted first: %s) stay so everywhere', async (way, restart) => {
    const model = new SyncStoreModel();
    model.relay(URL);
    const a = await join(model, 'a', way, (p) => {
      const [rock, alt] = ['Best of Classic Rock', "Best '90s Alternative Playlist Ever"].map((name) => p.library.nodes.find((n) => n.name === name)!);
      p.library.rename(rock.id, 'Classic Rock (mine)');
      p.library.remove(alt.id);
    });
    const b = await join(model, 'b', way, undefined, restart);
    await everyoneSyncs(model, [a, b]);
    for (const p of [a, b]) expect(names(p.library)).toEqual(['Classic Rock (mine)']);
    // A third device meeting them later ends the same way.
    const c = await join(model, 'c', way);
    await everyoneSyncs(model, [a, b, c]);
    for (const p of [a, b, c]) expect(names(p.library)).toEqual(['Classic Rock (mine)']);
  });

  it('a copy someone moved into a folder stays theirs, and a device joining later takes it over its own', async () => {
    const model = new SyncStoreModel();
    const a = await join(model, 'a', 'folder');
    const b = await join(model, 'b', 'folder');
    await everyoneSyncs(model, [a, b]);
    const folder = a.library.addFolder(null, 'kept');
    const rock = a.library.nodes.find((n) => n.name === 'Best of Classic Rock')!;
    a.library.move(rock.id, folder, 0);
    await a.client.flush();
    const c = await join(model, 'c', 'folder');
    await everyoneSyncs(model, [a, b, c]);
    for (const p of [a, b, c]) {
      expect(names(p.library)).toEqual(["Best '90s Alternative Playlist Ever", 'kept']);
      const kept = p.library.nodes.find((n) => n.name === 'kept');
      expect(kept?.kind === 'folder' && kept.children.map((n) => n.name)).toEqual(['Best of Classic Rock']);
    }
  });
});

describe('a change of folder while a pass runs', () => {
  it('drops the pass of the old folder, joins the new one and moves the stream there', async () => {
    const model = new SyncStoreModel();
    model.relay(URL);
    model.device('other', now).write('/r2', libraryDataset, [
      { r: 'y', f: 'kind', v: 'clip' },
      { r: 'y', f: 'name', v: 'in r2' },
      { r: 'y', f: 'parent', v: null },
      { r: 'y', f: 'rank', v: 'V' },
      { r: 'y', f: 'videoId', v: 'vyxxxxxxxxx' },
      { r: 'y', f: 'url', v: '' },
    ]);
    const a = await open(model, 'a', libText(clip('x', 'in r1')), { tavroRoot: '/r1', relay: { url: URL } });
    await a.client.run('start');
    await settle();

    let release: () => void = () => undefined;
    let held = false;
    a.d.gate = (name) => {
      if (name !== 'tavsync_read' || held) return;
      held = true;
      return new Promise<void>((resolve) => (release = resolve));
    };
    const pass = a.client.run('manual');
    await settle();
    expect(held).toBe(true);
    const moved = a.client.changeRoot('/r2');
    await settle();
    release();
    await Promise.all([pass, moved]);
    await settle();

    expect(a.settings.s.tavroRoot).toBe('/r2');
    expect(names(a.library)).toEqual(['in r1', 'in r2']);
    expect(a.client.state).toBe('ok');
    expect(a.d.callsOf('relay_stream_start').at(-1)).toEqual({ root: '/r2', ds: libraryDataset, url: URL });
    // An edit now goes to the new folder.
    a.library.rename('x', 'edited');
    await a.client.flush();
    expect(model.merged(a.d.dir('/r2', libraryDataset)).x?.name).toBe('edited');
  });
});

describe('a signature that fails after a write', () => {
  it('is shown, and the pass still reads and applies what other devices wrote', async () => {
    const model = new SyncStoreModel();
    const a = await open(model, 'a', libText(clip('x')), { tavroRoot: '/s' });
    await a.client.run('start');
    clock += 1_000;
    model.device('b', now).write('/s', libraryDataset, [{ r: 'x', f: 'name', v: 'renamed on b' }]);
    a.library.addFolder(null, 'new on a');
    a.d.failing.set('tavsync_sig', 'Permission denied (os error 13)');
    const shown: string[] = [];
    a.d.gate = (name) => void (name === 'tavsync_read' && shown.push(a.client.message));
    await a.client.run('manual');
    expect(shown).toEqual(['저장 실패: Permission denied (os error 13)']);
    expect(names(a.library)).toEqual(['new on a', 'renamed on b']);
    expect(a.client.state).toBe('ok');
  });
});

describe('a data folder that stops answering', () => {
  it('after a long wait the status says so; the command goes on and the pass ends when it answers', async () => {
    const model = new SyncStoreModel();
    const y = Object.entries(clip('y', 'from b')).filter(([f]) => f !== 'id');
    model.device('b', now).write('/net', libraryDataset, y.map(([f, v]) => ({ r: 'y', f, v })));
    const a = await open(model, 'a', libText(clip('x')), { tavroRoot: '/net' });
    await a.client.run('start');
    let release: () => void = () => undefined;
    a.d.gate = (name) => (name === 'tavsync_read' ? new Promise<void>((resolve) => (release = resolve)) : undefined);
    clock += 1_000;
    model.device('b', now).write('/net', libraryDataset, [{ r: 'y', f: 'name', v: 'renamed on b' }]);
    const pass = a.client.run('manual');

    await vi.advanceTimersByTimeAsync(STORE_STALL_MS / 2);
    expect(summary(a)).toBe('동기화 중…');
    await vi.advanceTimersByTimeAsync(STORE_STALL_MS / 2);
    expect([summary(a), syncStateLine(a.client)]).toEqual(['⚠ 오류', `⚠ ${FOLDER_NOT_ANSWERING}`]);

    a.d.gate = undefined;
    release();
    await pass;
    expect([a.client.state, a.client.message]).toEqual(['ok', '']);
    expect(names(a.library)).toEqual(['renamed on b', 'x']);
  });
});

describe('one time form', () => {
  it('the badge, the hub line and the relay line show 22:05 alike', async () => {
    const at = new Date(2026, 11, 16, 22, 5).getTime();
    const { syncLabel } = await import('../library/views/viewText');
    const { hubLineText } = await import('./hubText');
    const { relayLineText } = await import('./relayText');
    expect(syncLabel({ state: 'ok', lastAt: at, configured: true })).toBe('동기화됨 22:05');
    expect(hubLineText({ hubMsg: '↑1 ↓0', hubAt: at, hubFiles: 2 })).toBe('✓ 22:05 · 허브 기록 2개 · ↑1 ↓0');
    expect(relayLineText({ relayMsg: '↑1 ↓0', relayAt: at, relayLive: true, relayConnected: true })).toBe('✓ 22:05 · 실시간 연결됨 · ↑1 ↓0');
  });
});

describe('settings of the wrong type', () => {
  it.each([
    ['a null relay address', { relay: { url: null } }],
    ['a hub owner and repository that are not text', { hub: { on: true, owner: 5, repo: ['x'] } }],
    ['a sync root that is not text', { tavroRoot: 7 }],
    ['a hub that is a list', { hub: [1, 2] }],
  ])('%s: passes run as with the defaults', async (_label, saved) => {
    const { settings } = loadSettings(saved);
    const model = new SyncStoreModel();
    const a = await open(model, 'a', libText(clip('x')), { tavroRoot: settings.tavroRoot, hub: settings.hub, relay: settings.relay });
    await a.client.run('start');
    expect([a.client.state, a.client.message, a.client.hubOn, a.client.relayUrl]).toEqual(['ok', '', false, '']);
  });
});
