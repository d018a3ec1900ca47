// Library sync through a shared data folder: the page's edits land in this device's log, another
// device's log written into the folder reaches the library ("지금 동기화" and the 6 s poll), the
// data folder moves with its logs, and an edit whose write fails stays until it can be written.
import assert from 'node:assert/strict';
import { appendFile, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { answerPrompt, launchBrowser, openApp, screenshot, startHarness, startNotFoundService, until } from './lib/index.mjs';
import { freshApp, layoutEnv } from './lib/layout.mjs';

const LOG_DIR = ['apps', 'kvl', 'library', 'log'];
const OTHER = 'other-device-2';

const readText = (path) => readFile(path, 'utf8').catch(() => null);

/** This device's log in a root: the one log whose name is not the other device's. */
async function ownLog(root) {
  const names = (await readdir(join(root, ...LOG_DIR)).catch(() => [])).filter((n) => n.endsWith('.jsonl') && n !== `${OTHER}.jsonl`);
  return names.length === 1 ? join(root, ...LOG_DIR, names[0]) : null;
}

const LIBRARY =
  [
    '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}',
    '{"id":"c-alpha","parent":null,"rank":"V","kind":"clip","name":"Alpha","videoId":"aaaaaaaaaaa","url":""}',
  ].join('\n') + '\n';

let counter = 0;
/** A stamp of the other device, later than every earlier one of this run. */
const stamp = () => `${new Date(Date.now() + 60_000).toISOString()}/${String(++counter).padStart(4, '0')}/${OTHER}`;
const line = (r, f, v) => JSON.stringify({ r, f, v, t: stamp() });

async function writeOtherDevice(root, lines, header = true) {
  const dir = join(root, ...LOG_DIR);
  await mkdir(dir, { recursive: true });
  const head = header ? JSON.stringify({ tavro: 'log', v: 1, ds: 'kvl.library', dev: OTHER }) + '\n' : '';
  await appendFile(join(dir, `${OTHER}.jsonl`), head + lines.map((l) => l + '\n').join(''));
}

async function newFolder(page, name) {
  const pane = page.locator('main .page');
  await pane.getByRole('button', { name: '추가', exact: true }).click();
  await page.getByRole('menuitem', { name: '새 폴더' }).first().click();
  await answerPrompt(page, name);
  await pane.locator('.tile', { hasText: name }).waitFor();
}

async function syncNow(page) {
  await page.locator('main .page').getByRole('button', { name: '더 보기' }).click();
  await page.getByRole('menuitem', { name: '지금 동기화' }).first().click();
}

async function openSyncRow(page) {
  await page.locator('button[aria-label="설정"]').first().click();
  const row = page.locator('.section', { has: page.locator('.slabel', { hasText: /^동기화$/ }) });
  await row.locator('.srow').click();
  await row.locator('.sync-panel').waitFor();
  return row;
}

describe('library sync through a shared folder', () => {
  let youtube;
  let browser;
  let harness;
  let page;
  let root;
  let dataDir;

  before(async () => {
    youtube = await startNotFoundService();
    browser = await launchBrowser();
    root = await mkdtemp(join(tmpdir(), 'kvl-e2e-sync-root-'));
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-sync-data-'));
    await writeFile(join(dataDir, 'settings.json'), JSON.stringify({ tavroRoot: root }));
    await writeFile(join(dataDir, 'library.jsonl'), LIBRARY);
    harness = await startHarness({ data: dataDir, endpoints: { youtube: youtube.url } });
    page = await openApp(browser, harness.url);
    await page.locator('main .page').waitFor();
  });

  after(async () => {
    await page?.close();
    await harness?.stop();
    await browser?.close();
    youtube?.close();
    if (!process.env.KVL_KEEP_DATA) {
      await rm(root, { recursive: true, force: true });
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  it('joins with the library and writes an edit into this device log', async () => {
    const log = await until('this device log', () => ownLog(root));
    await until('the library in the log', async () => (await readText(log))?.includes('"v":"Alpha"'));
    const header = JSON.parse((await readText(log)).split('\n')[0]);
    assert.equal(header.tavro, 'log');
    assert.equal(header.ds, 'kvl.library');

    await newFolder(page, 'Rock');
    await until('the new folder in the log', async () => (await readText(log))?.includes('"v":"Rock"'));
    assert.deepEqual(page.errors, []);
  });

  it("brings another device's log in with 지금 동기화 and with the poll, and counts two devices", async () => {
    const pane = page.locator('main .page');
    await writeOtherDevice(root, [
      line('c-beta', 'kind', 'clip'),
      line('c-beta', 'name', 'Beta from afar'),
      line('c-beta', 'rank', 'W'),
      line('c-beta', 'url', ''),
      line('c-beta', 'videoId', 'bbbbbbbbbbb'),
    ]);
    await syncNow(page);
    await pane.locator('.row', { hasText: 'Beta from afar' }).waitFor();

    // No button this time: the signature poll (every 6 s) finds the change.
    await writeOtherDevice(root, [line('c-beta', 'name', 'Beta renamed')], false);
    await pane.locator('.row', { hasText: 'Beta renamed' }).waitFor({ timeout: 30_000 });

    const row = await openSyncRow(page);
    assert.equal((await row.locator('.svalue').textContent()).trim(), '폴더 · 기기 2대');
    assert.match(await row.locator('.state-line').textContent(), /^✓ .* · 기기 2대의 기록$/);
    await screenshot(page, 'sync-settings-row');
    await page.locator('button[aria-label="설정"]').first().click();
  });

  it('moves the logs to another data folder and keeps the library', async () => {
    const next = await mkdtemp(join(tmpdir(), 'kvl-e2e-sync-next-'));
    try {
      const row = await openSyncRow(page);
      await row.getByRole('textbox', { name: '데이터 폴더' }).fill(next);
      await row.getByRole('button', { name: '적용' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /다른 기기 기록과 합칩니다/);
      await dialog.locator('.btn.primary').click();
      await page.getByRole('status').filter({ hasText: '데이터 폴더를 바꿨습니다' }).waitFor({ timeout: 30_000 });

      const moved = (await readdir(join(next, ...LOG_DIR))).sort();
      assert.equal(moved.length, 2);
      assert.ok(moved.includes(`${OTHER}.jsonl`));
      await until('the new folder in the settings', async () => {
        const t = await readText(join(dataDir, 'settings.json'));
        try {
          return JSON.parse(t).tavroRoot === next;
        } catch {
          return false;
        }
      });
      const library = await readText(join(dataDir, 'library.jsonl'));
      for (const name of ['Alpha', 'Rock', 'Beta renamed']) assert.ok(library.includes(`"name":"${name}"`), name);
      assert.ok((await readdir(join(root, ...LOG_DIR))).length >= 2, 'the old folder keeps its logs');
      root = next;
      await page.locator('button[aria-label="설정"]').first().click();
    } catch (error) {
      await rm(next, { recursive: true, force: true });
      throw error;
    }
  });

  it("a data folder that cannot be made says so in the program's words before the system's text", async () => {
    // A plain file where a folder of the new path should be: the system refuses to make it.
    const blocker = join(dataDir, 'not-a-folder');
    await writeFile(blocker, '');
    const wanted = join(blocker, 'kvl');
    const row = await openSyncRow(page);
    await row.getByRole('textbox', { name: '데이터 폴더' }).fill(wanted);
    await row.getByRole('button', { name: '적용' }).click();
    await page.getByRole('dialog').locator('.btn.primary').click();
    const told = row.locator('.move-error');
    await told.waitFor();
    // What failed in words, then the system's own text, which names the file in the way.
    assert.match(await told.textContent(), /^✗ 새 데이터 폴더를 만들거나 그리로 기록을 옮기지 못했습니다: .*not-a-folder/);
    await told.scrollIntoViewIfNeeded();
    await screenshot(page, 'sync-data-folder-refused');
    assert.equal(JSON.parse(await readText(join(dataDir, 'settings.json'))).tavroRoot, root, 'the folder in use stays');
    await row.getByRole('textbox', { name: '데이터 폴더' }).fill(root);
    await page.locator('button[aria-label="설정"]').first().click();
  });

  it('keeps an edit whose write fails through 지금 동기화 and writes it once the log can be written', async () => {
    const pane = page.locator('main .page');
    const log = await ownLog(root);
    await rm(log);
    await mkdir(log);

    await newFolder(page, 'Jazz');
    const badge = pane.locator('.chip.sync');
    // One query for the text and the title: the write's retry pass clears both for a moment.
    await pane.locator('.chip.sync.error[title^="저장 실패: "]', { hasText: '⚠ 동기화 오류' }).waitFor();

    await syncNow(page);
    await badge.filter({ hasText: '⚠ 동기화 오류' }).waitFor();
    await new Promise((r) => setTimeout(r, 500));
    await pane.locator('.tile', { hasText: 'Jazz' }).waitFor();
    assert.ok((await readText(join(dataDir, 'library.jsonl'))).includes('"name":"Jazz"'));

    await rm(log, { recursive: true });
    await syncNow(page);
    await until('the kept edit in the log', async () => (await readText(log))?.includes('"v":"Jazz"'));
    await badge.filter({ hasText: /^동기화됨 / }).waitFor();
    await pane.locator('.tile', { hasText: 'Jazz' }).waitFor();
    await screenshot(page, 'sync-after-failed-write');
  });
});

// Three new devices, each starting with the built-in playlists in its own folder, move one after
// the other into one shared folder: every library ends with one copy of each.
describe('new devices meeting in a shared folder', () => {
  let youtube;
  let browser;
  let shared;
  const devices = [];

  before(async () => {
    youtube = await startNotFoundService();
    browser = await launchBrowser();
    shared = await mkdtemp(join(tmpdir(), 'kvl-e2e-sync-shared-'));
  });

  after(async () => {
    for (const d of devices) {
      await d.page?.close();
      await d.harness.stop();
    }
    await browser?.close();
    youtube?.close();
    if (!process.env.KVL_KEEP_DATA) await rm(shared, { recursive: true, force: true });
  });

  /** The playlists of a device's library file, by list id. */
  async function playlists(d) {
    const text = (await readText(join(d.harness.dataDir, 'library.jsonl'))) ?? '';
    return text
      .split('\n')
      .filter((l) => l.includes('"kind":"playlist"'))
      .map((l) => JSON.parse(l).listId)
      .sort();
  }

  it('keep one copy of each built-in playlist', async () => {
    for (let i = 0; i < 3; i++) {
      const harness = await startHarness({ endpoints: { youtube: youtube.url } });
      const page = await openApp(browser, harness.url);
      const d = { harness, page };
      devices.push(d);
      await page.locator('main .page').waitFor();
      await until('the built-in playlists', async () => (await playlists(d)).length === 2);
      const row = await openSyncRow(page);
      await row.getByRole('textbox', { name: '데이터 폴더' }).fill(shared);
      await row.getByRole('button', { name: '적용' }).click();
      await page.getByRole('dialog').locator('.btn.primary').click();
      await page.getByRole('status').filter({ hasText: '데이터 폴더를 바꿨습니다' }).waitFor({ timeout: 30_000 });
      await page.locator('button[aria-label="설정"]').first().click();
    }
    const once = (await playlists(devices[0])).filter((id, i, all) => all.indexOf(id) === i);
    assert.equal(once.length, 2);
    for (const [i, d] of devices.entries()) {
      // The others learn of a newcomer through the signature poll (6 s).
      await until(`one copy each on device ${i + 1}`, async () => JSON.stringify(await playlists(d)) === JSON.stringify(once), 20_000);
    }
    await screenshot(devices[2].page, 'sync-built-in-once');
  });
});

// The row header's summary at a phone's width with the text at 140 %: read whole, the device
// count included, and its full text as the tooltip.
describe('the sync summary at 360 px and 140 % text', () => {
  let env;
  let root;

  before(async () => {
    env = await layoutEnv();
    root = await mkdtemp(join(tmpdir(), 'kvl-e2e-sync-narrow-'));
  });

  after(async () => {
    await env?.close();
    if (!process.env.KVL_KEEP_DATA) await rm(root, { recursive: true, force: true });
  });

  it('is never cut', async () => {
    const page = await freshApp(env, 360, 640, {
      files: { 'settings.json': JSON.stringify({ textScale: 1.4, tavroRoot: root, relay: { url: 'http://127.0.0.1:9/relay' } }) },
    });
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
    const value = page.locator('.section', { has: page.locator('.slabel', { hasText: /^동기화$/ }) }).locator('.srow .svalue');
    await value.filter({ hasText: /^폴더 \+ 중계 안 닿음 · 기기 1대$/ }).waitFor({ timeout: 15_000 });
    await value.scrollIntoViewIfNeeded();
    const box = await value.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight, title: el.title }));
    assert.deepEqual(box, { cut: false, title: '폴더 + 중계 안 닿음 · 기기 1대' });
    // The label beside it keeps its one word on one line.
    const label = page.locator('.srow .slabel', { hasText: /^동기화$/ });
    const lines = await label.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    assert.equal(lines, 1);
    await screenshot(page, 'sync-summary-360-140');
    await page.close();
  });
});
