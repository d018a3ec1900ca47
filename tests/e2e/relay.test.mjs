// Two devices with separate data folders and roots meet through one fake relay: an edit reaches
// the other device through the live stream without a click; with the relay gone the relay line
// warns and edits still reach the local log; a relay that comes back empty under a new epoch is
// filled again by both devices, which converge; a relay that takes requests and never answers
// holds no edit back from the local log.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startFakeService, startHarness, until } from './lib/index.mjs';
import { newFolder } from './lib/layout.mjs';

// The dataset as the relay names it (dotted, without the "apps" segment).
const DS = 'kvl.library';
const LOG_DIR = ['apps', 'kvl', 'library', 'log'];

const readText = (path) => readFile(path, 'utf8').catch(() => '');

/** Every log line of a root, all devices together. */
async function logText(root) {
  const dir = join(root, ...LOG_DIR);
  const names = (await readdir(dir).catch(() => [])).filter((n) => n.endsWith('.jsonl'));
  return (await Promise.all(names.map((n) => readText(join(dir, n))))).join('');
}

/** Two devices, each with a data folder and a root of its own, set to the relay at `url`. */
async function startDevices(url) {
  const devices = [];
  for (let i = 0; i < 2; i++) {
    const root = await mkdtemp(join(tmpdir(), 'kvl-relay-root-'));
    const settings = JSON.stringify({ tavroRoot: root, relay: { url } });
    const harness = await startHarness({ data: { 'settings.json': settings } });
    devices.push({ harness, root });
  }
  return devices;
}

async function stopDevices(devices) {
  for (const d of devices) {
    await d.page?.close();
    await d.harness.stop();
    await rm(d.root, { recursive: true, force: true });
  }
}

/** Opens the page of each device and waits for its first pass. */
async function openDevices(browser, devices) {
  for (const d of devices) {
    d.page = await openApp(browser, d.harness.url);
    await d.page.locator('main .page .chip.sync', { hasText: '동기화됨' }).waitFor({ timeout: 30_000 });
  }
}

describe('relay between two devices', () => {
  let relay;
  let port;
  let browser;
  const devices = [];
  let epochBeforeStop = '';

  const pull = async () => (await fetch(`${relay.url}/v1/pull?since=0&ds=${DS}&limit=1000`)).json();
  const library = (d) => readText(join(d.harness.dataDir, 'library.jsonl'));
  const waitFor = (what, probe, ms = 30_000) => until(what, probe, ms);

  before(async () => {
    relay = await startFakeService('fake-relay');
    port = new URL(relay.url).port;
    browser = await launchBrowser();
    devices.push(...(await startDevices(`${relay.url}/`)));
  });

  after(async () => {
    await stopDevices(devices);
    await browser?.close();
    relay?.stop();
  });

  it('an edit on one device appears on the other within seconds, without a click', async () => {
    const [a, b] = devices;
    await openDevices(browser, devices);
    await newFolder(a.page, 'Made on A');
    await b.page.locator('main .page .tile', { hasText: 'Made on A' }).waitFor({ timeout: 30_000 });
    await newFolder(b.page, 'Made on B');
    await a.page.locator('main .page .tile', { hasText: 'Made on B' }).waitFor({ timeout: 30_000 });
    await screenshot(a.page, 'relay-edit-arrived');
  });

  it('with the relay gone the relay line warns and edits still reach the local log', async () => {
    const b = devices[1];
    epochBeforeStop = (await pull()).epoch;
    relay.stop();
    await newFolder(b.page, 'Made on B offline');
    await waitFor('the edit in the local log', async () => (await logText(b.root)).includes('Made on B offline'));

    await b.page.keyboard.press('Control+Comma');
    await b.page.getByRole('heading', { name: '설정' }).waitFor();
    await b.page.getByRole('button', { name: /^동기화/ }).first().click();
    const block = b.page.locator('.relay');
    // The field shows the address as stored: the "/" at its end was never applied.
    assert.equal(await block.locator('input').inputValue(), `${relay.url}/`);
    const line = block.locator('.relay-line.bad');
    await line.waitFor({ timeout: 30_000 });
    assert.match(await line.textContent(), /^⚠ 중계에 닿지 못함: /);
    await block.scrollIntoViewIfNeeded();
    await screenshot(b.page, 'relay-line-unreachable');
    await b.page.keyboard.press('Control+Comma');
    await b.page.locator('main .page .tile', { hasText: 'Made on B offline' }).waitFor();
  });

  it('a relay back with a new epoch is filled again by both devices, which converge', async () => {
    const [a, b] = devices;
    await new Promise((resolve) => setTimeout(resolve, 300));
    relay = await startFakeService('fake-relay', ['--port', port]);
    // Restarted without its data, the relay is a new store under a new epoch.
    assert.notEqual((await pull()).epoch, epochBeforeStop);

    await newFolder(a.page, 'A after reset');
    await waitFor('the edit of A in the relay', async () => JSON.stringify(await pull()).includes('A after reset'));
    await newFolder(b.page, 'B after reset');
    await waitFor('the edit of B in the relay', async () => JSON.stringify(await pull()).includes('B after reset'));
    // The round that saw the new epoch forgot what the relay had acknowledged: the next round
    // of each device pushes its whole log again.
    for (const d of devices) await d.page.locator('main .page').getByRole('button', { name: /동기화/ }).first().click();

    const names = ['Made on A', 'Made on B', 'Made on B offline', 'A after reset', 'B after reset'];
    await waitFor('the relay holding both whole logs', async () => {
      const text = JSON.stringify(await pull());
      return names.every((n) => text.includes(n));
    });
    for (const d of [a, b]) {
      await waitFor(`every edit in the library of ${d === a ? 'A' : 'B'}`, async () => {
        const text = await library(d);
        return names.every((n) => text.includes(n));
      });
    }
    const merged = async (d) => (await library(d)).split('\n').filter((l) => !l.startsWith('{"t":"lib"')).sort().join('\n');
    assert.equal(await merged(a), await merged(b));
  });
});

// One device with only a relay (its own default folder): the summary of the sync row is the only
// sync state it shows, so it must say when the relay is not reached.
describe('the relay as a relay-only user sees it', () => {
  let relay;
  let port;
  let browser;
  let harness;
  let page;

  const control = (body) => fetch(`${relay.url}/__control`, { method: 'POST', body: JSON.stringify(body) });
  const pulled = async () => JSON.stringify(await (await fetch(`${relay.url}/v1/pull?since=0&ds=${DS}&limit=1000`, { headers: { Authorization: 'Bearer tok' } })).json());
  const summary = () => page.locator('.section', { has: page.locator('.slabel', { hasText: /^동기화$/ }) }).locator('.srow .svalue');

  async function openSyncRow() {
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await page.getByRole('button', { name: /^동기화/ }).first().click();
    await page.locator('.relay').waitFor();
  }

  async function closeSettings() {
    await page.keyboard.press('Control+Comma');
    await page.locator('main .page').waitFor();
  }

  before(async () => {
    relay = await startFakeService('fake-relay');
    port = new URL(relay.url).port;
    browser = await launchBrowser();
    harness = await startHarness({ data: { 'settings.json': JSON.stringify({ relay: { url: relay.url } }) } });
    page = await openApp(browser, harness.url);
    await page.locator('main .page').waitFor();
  });

  after(async () => {
    await page?.close();
    await harness?.stop();
    await browser?.close();
    relay?.stop();
  });

  it('says 실시간 only while the stream is open; an edit made while the relay was away goes up by itself', async () => {
    await openSyncRow();
    await summary().filter({ hasText: /^실시간 · 기기 \d+대$/ }).waitFor({ timeout: 15_000 });

    relay.stop();
    await summary().filter({ hasText: /^중계 안 닿음 · / }).waitFor({ timeout: 15_000 });
    await screenshot(page, 'relay-summary-unreached');
    await closeSettings();
    await newFolder(page, 'Made while away');

    relay = await startFakeService('fake-relay', ['--port', port]);
    // No click and no further edit: a retried round or the stream opening again pushes it.
    await until('the edit in the relay', async () => (await pulled()).includes('Made while away'), 45_000);
    await openSyncRow();
    await summary().filter({ hasText: /^실시간 · / }).waitFor({ timeout: 30_000 });
  });

  it('a token stored after the start reaches the stream after a successful check', async () => {
    await control({ action: 'require_token', token: 'tok' });
    await control({ action: 'close_streams' });
    await summary().filter({ hasText: /^중계 안 닿음 · / }).waitFor({ timeout: 15_000 });

    const saved = await harness.invoke('secret_save', { account: 'relay', key: 'tok' });
    assert.equal(saved.status, 200, saved.text);
    const block = page.locator('.relay');
    await block.getByRole('button', { name: '연결 확인' }).click();
    await block.locator('.check-line', { hasText: '✓ 중계 서버 fake-relay — 연결됩니다' }).waitFor({ timeout: 30_000 });
    await summary().filter({ hasText: /^실시간 · / }).waitFor({ timeout: 15_000 });
    await screenshot(page, 'relay-late-token-live');
  });
});

// Two devices that meet only through the relay, which restarts with fresh data after numbering
// past 345 lines: their streams open on the new store before any round, from the old cursor.
// Edits made afterwards still arrive live, before and after 400 more events on the relay.
describe('a relay restarted with fresh data', () => {
  let relay;
  let port;
  let browser;
  const devices = [];

  const control = (body) => fetch(`${relay.url}/__control`, { method: 'POST', body: JSON.stringify(body) });
  const events = async (count) => {
    for (let i = 0; i < count; i++) await control({ action: 'hint', ds: DS });
  };
  const summary = (page) => page.locator('.section', { has: page.locator('.slabel', { hasText: /^동기화$/ }) }).locator('.srow .svalue');

  async function waitLive(page) {
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await page.getByRole('button', { name: /^동기화/ }).first().click();
    await summary(page).filter({ hasText: /실시간 · / }).waitFor({ timeout: 30_000 });
    await page.keyboard.press('Control+Comma');
    await page.locator('main .page .tile').first().waitFor();
  }

  before(async () => {
    relay = await startFakeService('fake-relay');
    port = new URL(relay.url).port;
    browser = await launchBrowser();
    devices.push(...(await startDevices(relay.url)));
  });

  after(async () => {
    await stopDevices(devices);
    await browser?.close();
    relay?.stop();
  });

  it('loses no edit made after the return, below or past the old cursor', async () => {
    const [e, f] = devices;
    await openDevices(browser, devices);
    await newFolder(e.page, 'Made on E');
    await f.page.locator('main .page .tile', { hasText: 'Made on E' }).waitFor({ timeout: 30_000 });
    await events(345);

    relay.stop();
    await new Promise((resolve) => setTimeout(resolve, 300));
    relay = await startFakeService('fake-relay', ['--port', port]);
    for (const d of devices) await waitLive(d.page);

    await newFolder(f.page, 'Made on F after the return');
    await e.page.locator('main .page .tile', { hasText: 'Made on F after the return' }).waitFor({ timeout: 30_000 });
    await events(400);
    await newFolder(e.page, 'Made on E past the old cursor');
    await f.page.locator('main .page .tile', { hasText: 'Made on E past the old cursor' }).waitFor({ timeout: 30_000 });
    await newFolder(f.page, 'Made on F past the old cursor');
    await e.page.locator('main .page .tile', { hasText: 'Made on F past the old cursor' }).waitFor({ timeout: 30_000 });
    await screenshot(e.page, 'relay-fresh-data-live');
  });
});

/** A relay address that takes connections and requests and never answers; `asked` lists request lines. */
async function startSilentRelay() {
  const sockets = new Set();
  const asked = [];
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => undefined);
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      for (const line of chunk.split('\r\n')) if (/^(GET|POST) \//.test(line)) asked.push(line);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/r`,
    asked,
    stop() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

describe('a relay that never answers', () => {
  let silent;
  let browser;
  let harness;
  let page;
  let root;
  let dataDir;

  before(async () => {
    silent = await startSilentRelay();
    browser = await launchBrowser();
    root = await mkdtemp(join(tmpdir(), 'kvl-silent-root-'));
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-silent-data-'));
  });

  after(async () => {
    await page?.close();
    await harness?.stop();
    await browser?.close();
    silent?.stop();
    await rm(root, { recursive: true, force: true });
    await rm(dataDir, { recursive: true, force: true });
  });

  it('a rename reaches the local log within seconds while a round waits on it', async () => {
    // A first session without the relay: this device's log is in the folder.
    await writeFile(join(dataDir, 'settings.json'), JSON.stringify({ tavroRoot: root }));
    harness = await startHarness({ data: dataDir });
    page = await openApp(browser, harness.url);
    await page.locator('main .page .chip.sync', { hasText: '동기화됨' }).waitFor({ timeout: 30_000 });
    await newFolder(page, 'Before the silence');
    await until('the folder in the local log', async () => (await logText(root)).includes('Before the silence'), 30_000);
    await until('the folder in the library file', async () => (await readText(join(dataDir, 'library.jsonl'))).includes('Before the silence'), 30_000);
    await page.close();
    await harness.stop();

    // The next session: the relay takes the round's request and never answers it.
    const settings = JSON.parse(await readText(join(dataDir, 'settings.json')));
    await writeFile(join(dataDir, 'settings.json'), JSON.stringify({ ...settings, relay: { url: silent.url } }));
    harness = await startHarness({ data: dataDir });
    page = await openApp(browser, harness.url);
    const pane = page.locator('main .page');
    const tile = pane.locator('.tile', { hasText: 'Before the silence' });
    await tile.waitFor({ timeout: 30_000 });
    await until('a round waiting on the relay', async () => silent.asked.some((line) => !line.includes('/v1/stream')), 30_000);

    await tile.click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: '이름 바꾸기' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('input').fill('Renamed while the relay is silent');
    await dialog.locator('.btn.primary').click();
    await dialog.waitFor({ state: 'detached' });
    // Written once its debounce has passed, not after the relay's 30 s request limit.
    await until('the rename in the local log', async () => (await logText(root)).includes('Renamed while the relay is silent'), 5_000);
    await screenshot(page, 'relay-silent-rename-written');
  });
});
