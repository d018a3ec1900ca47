// Store files, keys and settings.json as the interface reaches them through kvl-harness.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startHarness } from './lib/index.mjs';

const TOKEN = 'ghp_e2e_never_on_disk_5d1c';

// Polls a file of the data folder until `accept` takes its parsed JSON; answers that JSON.
async function waitForJson(dir, name, accept, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let last = 'missing';
  while (Date.now() < deadline) {
    try {
      const value = JSON.parse(await readFile(join(dir, name), 'utf8'));
      if (accept(value)) return value;
      last = JSON.stringify(value).slice(0, 200);
    } catch (error) {
      last = String(error);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${name} never became what was expected; last: ${last}`);
}

describe('settings and store files through the harness', () => {
  let dataDir;
  let harness;
  let browser;
  let page;

  // Runs a command in the page; a rejection comes back as {rejected}.
  const invoke = (command, args) =>
    page.evaluate(
      ([command, args]) =>
        window.__KVL__.invoke(command, args).then(
          (value) => ({ value }),
          (rejected) => ({ rejected }),
        ),
      [command, args],
    );

  before(async () => {
    // Our own folder, so that a second harness can start on it.
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-settings-'));
    harness = await startHarness({ data: dataDir });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    if (dataDir && !process.env.KVL_KEEP_DATA) await rm(dataDir, { recursive: true, force: true });
  });

  it('writes settings.json with the defaults after the first start', async () => {
    // The first save can land before the start-up steps record themselves; wait for the last one.
    const saved = await waitForJson(dataDir, 'settings.json', (s) => s.theme !== undefined && s.migrated?.includes('qs-keys-1'));
    assert.equal(saved.theme, 'system');
    assert.equal(saved.volume, 80);
    assert.ok(saved.migrated.includes('kilo-gone-1'));
    assert.equal(saved.migrated.filter((m) => m === 'qs-keys-1').length, 1, 'the quick-key step runs once on a first start');
    await screenshot(page, 'settings-first-start');
  });

  it('writes, reads and deletes a store file on disk', async () => {
    const text = '{"note":"가사 ✓"}';
    assert.deepEqual(await invoke('store_write', { name: 'e2e-note.json', text }), { value: null });
    assert.equal(await readFile(join(dataDir, 'e2e-note.json'), 'utf8'), text);

    await writeFile(join(dataDir, 'e2e-note.json'), 'changed on disk');
    assert.deepEqual(await invoke('store_read', { name: 'e2e-note.json' }), { value: 'changed on disk' });

    assert.deepEqual(await invoke('store_delete', { name: 'e2e-note.json' }), { value: null });
    assert.deepEqual(await invoke('store_read', { name: 'e2e-note.json' }), { value: null });
    assert.deepEqual(await invoke('store_read', { name: '../settings.json' }), { rejected: 'bad store name: ../settings.json' });
  });

  it('keeps a key in the in-memory secret store and never in a file', async () => {
    assert.deepEqual(await invoke('secrets_status', { accounts: ['github', 'relay'] }), { value: ['', ''] });
    assert.deepEqual(await invoke('secret_save', { account: 'github', key: `  ${TOKEN}  ` }), { value: null });
    assert.deepEqual(await invoke('secrets_status', { accounts: ['github', 'relay'] }), { value: ['own', ''] });

    for (const name of await readdir(dataDir)) {
      const content = await readFile(join(dataDir, name), 'utf8').catch(() => '');
      assert.ok(!content.includes(TOKEN), `${name} holds the key`);
    }

    assert.deepEqual(await invoke('secret_clear', { account: 'github' }), { value: null });
    assert.deepEqual(await invoke('secrets_status', { accounts: ['github'] }), { value: [''] });
  });

  it('loads the saved settings again after a restart and writes them back', async () => {
    await page.close();
    await harness.stop();
    // Edited while nothing runs, so no late save of the closed page can replace it.
    const first = await waitForJson(dataDir, 'settings.json', (s) => s.theme !== undefined);
    // "pattern" is a retired key every load drops: its absence shows the file was loaded and saved.
    const changed = JSON.stringify({ ...first, volume: 37, e2eKept: { a: 1 }, pattern: 1 });
    await writeFile(join(dataDir, 'settings.json'), changed);

    harness = await startHarness({ data: dataDir });
    page = await openApp(browser, harness.url);

    const again = await waitForJson(dataDir, 'settings.json', (s) => !('pattern' in s));
    assert.equal(again.volume, 37);
    assert.deepEqual(again.e2eKept, { a: 1 });
    assert.equal(again.theme, 'system');
    assert.deepEqual(page.errors, []);
  });
});

describe('a settings.json that cannot be parsed', () => {
  let harness;
  let browser;

  after(async () => {
    await browser?.close();
    await harness?.stop();
  });

  it('is kept aside before the defaults are saved over it, never over an earlier kept copy', async () => {
    const earlier = 'settings.bad-20260101T000000Z-abcd.json';
    harness = await startHarness({ data: { 'settings.json': '{"volume": 12,', [earlier]: 'first bad file' } });
    browser = await launchBrowser();
    const page = await openApp(browser, harness.url);
    const saved = await waitForJson(harness.dataDir, 'settings.json', (s) => s.theme !== undefined);
    assert.equal(saved.volume, 80);
    const kept = (await readdir(harness.dataDir)).filter((n) => /^settings\.bad-\d{8}T\d{6}Z-[a-z0-9]+\.json$/.test(n) && n !== earlier);
    assert.equal(kept.length, 1);
    assert.equal(await readFile(join(harness.dataDir, kept[0]), 'utf8'), '{"volume": 12,');
    assert.equal(await readFile(join(harness.dataDir, earlier), 'utf8'), 'first bad file');
    // The user is told where the old file went.
    await page.getByText(kept[0]).first().waitFor({ timeout: 30_000 });
    await screenshot(page, 'settings-kept-aside');
  });
});
