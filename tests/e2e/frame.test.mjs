// The interface frame in a real browser against kvl-harness: boot, themes saved to
// settings.json, menus, question dialogs, toasts and the settings page rows.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startHarness } from './lib/index.mjs';

const WIDE = { width: 1320, height: 860 };

async function settingsOnDisk(harness) {
  try {
    return JSON.parse(await readFile(join(harness.dataDir, 'settings.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Waits until settings.json on disk satisfies `check` (saves are debounced by 400 ms).
async function waitForSettings(harness, check, what) {
  const deadline = Date.now() + 30_000;
  let last = null;
  while (Date.now() < deadline) {
    last = await settingsOnDisk(harness);
    if (last && check(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`settings.json never showed ${what}; last: ${JSON.stringify(last)?.slice(0, 400)}`);
}

async function booted(page) {
  await page.waitForSelector('.shell', { timeout: 30_000 });
  assert.equal(await page.locator('.splash').count(), 0);
}

const rootVar = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
// The colour the page is painted in, whatever form the palette gives it in.
const pageColour = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe('interface frame', () => {
  let harness;
  let browser;
  let page;

  before(async () => {
    harness = await startHarness();
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    // Thumbnails of the built-in playlists point at YouTube; tests stay on this machine.
    await page.route((url) => url.hostname !== '127.0.0.1', (route) => route.abort());
    await page.setViewportSize(WIDE);
    await page.emulateMedia({ colorScheme: 'dark' });
    await booted(page);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
  });

  it('boots past the splash into the full frame and writes the settings', async () => {
    assert.ok(await page.locator('aside.side .brand').isVisible());
    assert.ok(await page.locator('.npcol').isVisible());
    assert.equal(await page.title(), 'KVL Kinvale v0.6.12');
    await waitForSettings(harness, (s) => s.theme === 'system' && Array.isArray(s.migrated), 'the defaults');
    await screenshot(page, 'frame-library-dark');
  });

  it('follows the desktop light or dark preference live', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await pageColour(page), 'rgb(18, 14, 12)');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await pageColour(page), 'rgb(251, 247, 243)');
    // Before the settings choose a mode, the style sheet follows the system's by itself.
    await page.evaluate(() => delete document.documentElement.dataset.theme);
    assert.equal(await pageColour(page), 'rgb(251, 247, 243)');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await screenshot(page, 'frame-library-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  });

  it('opens the settings page with Ctrl + , and draws it in both modes', async () => {
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await screenshot(page, 'frame-settings-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await screenshot(page, 'frame-settings-light');
    await page.emulateMedia({ colorScheme: 'dark' });
  });

  it('saves a theme and palette change to settings.json and keeps it after a reload', async () => {
    await page.getByRole('radio', { name: '라이트' }).click();
    await page.getByRole('radio', { name: '노드' }).click();
    await page.waitForFunction(() => document.documentElement.dataset.palette === 'nord');
    assert.equal(await pageColour(page), 'rgb(236, 239, 244)');
    await waitForSettings(harness, (s) => s.theme === 'light' && s.palette === 'nord', 'theme light and palette nord');

    // Arrow keys move the palette choice and apply it at once.
    await page.getByRole('radio', { name: '노드' }).press('ArrowRight');
    await page.waitForFunction(() => document.documentElement.dataset.palette === 'dracula');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.documentElement.dataset.palette === 'nord');
    await waitForSettings(harness, (s) => s.palette === 'nord', 'palette nord again');

    await page.reload();
    // The boot record restores the colours before the settings are read.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.palette), 'nord');
    await booted(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await pageColour(page), 'rgb(236, 239, 244)');
    await screenshot(page, 'frame-library-nord-light');
  });

  it('drives a menu with the keyboard and closes it', async () => {
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    const before = (await settingsOnDisk(harness)).aiAutoPromptId;
    await page.getByRole('button', { name: /곡이 바뀌면 자동으로 묻기/ }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await screenshot(page, 'frame-menu');
    // "안 함" comes first, then the presets: the third row is the second preset.
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await menu.locator('.row.hl').count(), 1);
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    const saved = await waitForSettings(harness, (s) => s.aiAutoPromptId !== before, 'a new automatic prompt');
    assert.equal(saved.aiAutoPromptId, saved.prompts[1].id);

    await page.getByRole('button', { name: /곡이 바뀌면 자동으로 묻기/ }).click();
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('answers a question dialog with a masked key and shows a toast', async () => {
    await page.getByRole('button', { name: '가사 · 팩트 · 지식 · 앨범아트 출처' }).click();
    await page.getByRole('button', { name: 'Discogs 토큰' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Discogs 토큰 — API 키/);
    const field = dialog.locator('input');
    assert.equal(await field.getAttribute('type'), 'password');
    await screenshot(page, 'frame-prompt');
    await field.fill('  tok-123  ');
    await field.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('status').getByText('키를 저장했습니다').waitFor();
    const status = await harness.invoke('secrets_status', { accounts: ['discogs'] });
    assert.deepEqual(status.body, ['own']);
    await page.getByText('🔑 저장됨').waitFor();
  });

  it('changes settings through every kind of row', async () => {
    await page.getByRole('switch', { name: '다시 열면 멈춘 곳부터' }).click();
    const seek = page.locator('.srow', { hasText: '되감기 · 빨리감기 간격' });
    await seek.getByRole('button', { name: '늘리기' }).click();
    assert.equal(await seek.locator('.val').textContent(), '15초');
    const retries = page.locator('.srow', { hasText: '싱크 가사 재시도' });
    for (let i = 0; i < 4; i++) await retries.getByRole('button', { name: '줄이기' }).click();
    assert.equal(await retries.locator('.val').textContent(), '0번');
    const zoom = page.locator('.srow', { hasText: '전체 글자 Zoom Level' });
    await zoom.getByRole('button', { name: '늘리기' }).click();
    assert.equal(await rootVar(page, '--scale'), '1.05');
    await page.getByRole('radio', { name: '벽돌' }).click();
    await page.getByRole('radio', { name: '가나다순' }).click();

    // The order editor: remove the first lyrics site, which is then offered again.
    await page.getByRole('button', { name: /가사 사이트/ }).click();
    const sheet = page.getByRole('menu');
    await sheet.getByText('1. lrclib').click();
    await sheet.getByRole('menuitem', { name: 'lrclib' }).waitFor();
    await page.keyboard.press('Escape');

    const s = await waitForSettings(
      harness,
      (x) => x.resume === false && x.seekStep === 15 && x.syncRetries === 0 && x.textScale === 1.05 && !x.lyricsSites.includes('lrclib'),
      'the changed rows',
    );
    assert.equal(s.transColor, 'brick');
    assert.equal(s.folderSort, 'name');
    assert.equal(await rootVar(page, '--trans'), '#962f1d');
    await screenshot(page, 'frame-settings-changed');
  });

  it('resizes the columns with their grips and hides the middle column with Ctrl + \\', async () => {
    await page.keyboard.press('Control+Comma'); // back to the library page
    const grip = async (selector, x) => {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(x, box.y + 220, { steps: 5 });
      await page.mouse.up();
    };
    await grip('.side-grip', 350);
    await grip('.np-grip', 10);
    // The now-playing column stops where the middle keeps its 380 px.
    await waitForSettings(harness, (s) => s.sideWidth === 350 && s.npWidth === 1320 - 350 - 380 && s.colsW === 1320, 'the dragged widths');
    assert.equal(Math.round((await page.locator('aside.side').boundingBox()).width), 350);

    await page.locator('body').click({ position: { x: 600, y: 700 } });
    await page.keyboard.press('Control+Backslash');
    await page.locator('main.mid').waitFor({ state: 'detached' });
    await waitForSettings(harness, (s) => s.hideMid === true, 'the middle column hidden');
    await page.keyboard.press('Control+Backslash');
    await page.locator('main.mid').waitFor();
  });

  it('lays out the compact layout with the tab bar', async () => {
    await page.setViewportSize({ width: 420, height: 860 });
    await page.getByRole('navigation', { name: '페이지' }).waitFor();
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '지금 재생' }).click();
    await page.getByRole('status').getByText('아직 재생 중인 곡이 없습니다').waitFor();
    await screenshot(page, 'frame-compact');
    await page.setViewportSize(WIDE);
    // Pictures of outside services cannot load here; anything else is a fault.
    assert.deepEqual(page.errors.filter((e) => !/^Failed to load resource: net::/.test(e)), []);
  });
});
