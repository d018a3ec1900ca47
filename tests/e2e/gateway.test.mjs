// The local gateway panel of the settings page through kvl-harness, against the fake gateway
// and the fake release location, with APPDATA and LOCALAPPDATA in a temporary folder.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startFakeService, startHarness } from './lib/index.mjs';

// A port nothing listens on: the fixed gateway ports' stand-in when no gateway should answer.
const CLOSED = 'http://127.0.0.1:9';

async function waitFor(check, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never saw ${what}`);
}

async function settingsOnDisk(harness) {
  try {
    return JSON.parse(await readFile(join(harness.dataDir, 'settings.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Every preset points at a closed port, so nothing the page starts reaches a real provider.
const settings = JSON.stringify({
  aiProviders: ['nvidia', 'openrouter', 'kilo'].map((id) => ({ id, name: id, baseUrl: `${CLOSED}/v1`, models: ['m'], free: id === 'kilo' })),
  freeSeeded: ['kilo'],
});

async function openQuickStart(page) {
  await page.keyboard.press('Control+Comma');
  await page.getByRole('heading', { name: '설정' }).waitFor();
  await page.getByRole('button', { name: /🚀 빠른 시작 — 무료 AI/ }).click();
  return page.locator('.gateway');
}

describe('local gateway panel', () => {
  let root;
  let gateway;
  let harness;
  let browser;
  let page;

  before(async () => {
    root = await mkdtemp(join(tmpdir(), 'kvl-e2e-gateway-'));
    process.env.APPDATA = join(root, 'roaming');
    process.env.LOCALAPPDATA = join(root, 'local');
    process.env.XDG_RUNTIME_DIR = root;
    gateway = await startFakeService('fake-freellmapi');
    harness = await startHarness({ data: { 'settings.json': settings }, endpoints: { freellmapi: gateway.url, 'freellmapi-release': CLOSED } });
    await harness.invoke('secret_save', { account: 'aiprov:groq', key: 'gsk_test_key' });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    gateway?.stop();
    await rm(root, { recursive: true, force: true });
  });

  it('shows a running gateway, connects it into the lists and moves a stored key into it', async () => {
    const panel = await openQuickStart(page);
    await panel.getByText('켜져 있음').waitFor();
    await panel.getByRole('button', { name: '🔌 연결' }).click();
    await panel.getByText(/✅ 연결했습니다/).waitFor();
    const saved = await waitFor(async () => {
      const s = await settingsOnDisk(harness);
      return s?.flaOn && s.aiServices?.includes('prov:freellmapi:auto') && s.transServices?.includes('prov:freellmapi:auto:tavro-translate') ? s : null;
    }, 'the gateway services in both lists');
    assert.equal(saved.flaBase, gateway.url);
    await panel.getByText(/✅ 사용 중/).waitFor();

    await panel.getByRole('button', { name: '🔑 키 1곳 옮기기' }).click();
    await panel.getByText('✅ 옮겼습니다: groq').waitFor();
    const log = await (await fetch(`${gateway.url}/__requests`)).json();
    const copied = log.filter((r) => r.method === 'POST' && r.path === '/api/keys').map((r) => JSON.parse(r.body));
    assert.deepEqual(copied.find((b) => b.platform === 'groq'), { key: 'gsk_test_key', label: 'Kinvale 에서', platform: 'groq' });
    await screenshot(page, 'gateway-in-use');
    assert.deepEqual(page.errors, []);
  });
});

describe('gateway install from the release location', () => {
  let root;
  let release;
  let harness;
  let browser;
  let page;

  before(async () => {
    root = await mkdtemp(join(tmpdir(), 'kvl-e2e-install-'));
    process.env.APPDATA = join(root, 'roaming');
    process.env.LOCALAPPDATA = join(root, 'local');
    process.env.XDG_RUNTIME_DIR = root;
    release = await startFakeService('fake-freellmapi', ['--release', 'ok']);
    harness = await startHarness({ data: { 'settings.json': settings }, endpoints: { freellmapi: CLOSED, 'freellmapi-release': release.url } });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    // The installed fake gateway wrote its port; end it.
    try {
      const config = JSON.parse(await readFile(join(root, 'roaming', 'FreeLLMAPI', 'config.json'), 'utf8'));
      await fetch(`http://127.0.0.1:${config.port}/__quit`, { method: 'POST' });
    } catch {
      // nothing was started
    }
    await browser?.close();
    await harness?.stop();
    release?.stop();
    await rm(root, { recursive: true, force: true });
  });

  it('hashes the download but writes and runs nothing, ending with the Windows text', async () => {
    const panel = await openQuickStart(page);
    await panel.getByText('없음', { exact: true }).waitFor();
    await panel.getByRole('button', { name: '⬇️ 설치하고 연결 (약 120MB)' }).click();
    await page.getByRole('button', { name: '설치', exact: true }).click();
    await panel.getByText(/이 시스템에서는 설치할 수 없습니다/).waitFor({ timeout: 30_000 });
    const status = await harness.invoke('fla_status', { savedBase: '' });
    assert.equal(status.body.job.error, 'Windows 용 설치 파일이라 이 시스템에서는 설치할 수 없습니다');
    assert.equal(status.body.installed, false);
    await assert.rejects(readFile(join(root, 'local', 'fake-installer-ran'), 'utf8'));
    assert.deepEqual((await readdir(root)).filter((name) => name.startsWith('freellmapi-')), []);
    await screenshot(page, 'gateway-install-refused');
    assert.deepEqual(page.errors, []);
  });
});
