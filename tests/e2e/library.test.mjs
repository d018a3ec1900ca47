// The library through the interface: built with the page's menus and dialogs, written to
// "library.jsonl", read again after a restart, exported to a file and imported back; a
// library file that cannot be read is kept aside and not written over.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { answerPrompt, launchBrowser, openApp, screenshot, startHarness, startNotFoundService } from './lib/index.mjs';

const VIDEO = 'abcdefghijk';


async function waitFor(check, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const readText = (path) => readFile(path, 'utf8').catch(() => null);
const nodeLines = (text) =>
  text
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((o) => o.t !== 'lib');

async function menu(page, opener, entry) {
  await opener.click();
  await page.getByRole('menuitem', { name: entry }).first().click();
}

async function expectToast(page, pattern) {
  await page.getByRole('status').filter({ hasText: pattern }).waitFor({ timeout: 30_000 });
}

describe('library', () => {
  let youtube;
  let browser;

  before(async () => {
    youtube = await startNotFoundService();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    youtube?.close();
  });

  it('is built through the page, saved, kept across a restart, exported and imported back', async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-library-'));
    const exportPath = join(dataDir, 'export', 'kinvale.jsonl');
    const libraryFile = join(dataDir, 'library.jsonl');
    let harness = await startHarness({ data: dataDir, endpoints: { youtube: youtube.url } });
    try {
      let page = await openApp(browser, harness.url);
      const pane = page.locator('main .page');
      await pane.waitFor();

      // First start: the two built-in playlists are written at once.
      const seeded = await waitFor(async () => {
        const t = await readText(libraryFile);
        return t && nodeLines(t).length === 2 ? t : null;
      }, 'the seeded library');
      assert.match(seeded, /^\{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3\}\n/);

      await menu(page, pane.getByRole('button', { name: '추가', exact: true }), '새 폴더');
      await answerPrompt(page, 'Rock');
      await pane.locator('.tile', { hasText: 'Rock' }).click();
      await menu(page, pane.getByRole('button', { name: '추가', exact: true }), '링크 추가…');
      await answerPrompt(page, `https://youtu.be/${VIDEO}`);
      await expectToast(page, '1개를 추가했습니다');

      const saved = await waitFor(async () => {
        const t = await readText(libraryFile);
        return t && t.includes(`"videoId":"${VIDEO}"`) ? t : null;
      }, 'the saved library');
      const lines = nodeLines(saved);
      const rock = lines.find((l) => l.kind === 'folder');
      assert.equal(rock.name, 'Rock');
      assert.equal(lines.find((l) => l.videoId === VIDEO).parent, rock.id);
      assert.deepEqual(
        lines.map((l) => l.id),
        lines.map((l) => l.id).sort(),
      );
      await screenshot(page, 'library-built');

      // Restart on the same data folder.
      await page.close();
      await harness.stop();
      harness = await startHarness({ data: dataDir, endpoints: { youtube: youtube.url } });
      page = await openApp(browser, harness.url);
      const again = page.locator('main .page');
      await again.waitFor();
      // The saved place reopens the folder; the tree leads back to the top level.
      await again.locator('.row', { hasText: VIDEO }).waitFor();
      await page.getByRole('navigation', { name: '폴더' }).getByRole('button', { name: '최상위' }).click();
      await again.locator('h1', { hasText: '라이브러리' }).waitFor();
      assert.equal(await readText(libraryFile), saved, 'a canonical file is stored unchanged');

      // Export the whole library to a file.
      await harness.dialogAnswers([exportPath]);
      await menu(page, again.getByRole('button', { name: '더 보기' }), '내보내기 (파일)…');
      await expectToast(page, '내보냈습니다');
      const exported = await readText(exportPath);
      assert.ok(exported, 'the export file exists');
      assert.equal(nodeLines(exported).length, 4);
      assert.ok(exported.includes('"rank":"V"'));

      // Delete the folder, then import the file back.
      await again.locator('.tile', { hasText: 'Rock' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: '삭제' }).click();
      await answerPrompt(page);
      await expectToast(page, '삭제했습니다');
      await again.locator('.tile', { hasText: 'Rock' }).waitFor({ state: 'detached' });
      // The delete is saved after a short delay: wait for it, so the file read after the
      // import below cannot be the one from before the delete.
      await waitFor(async () => {
        const t = await readText(libraryFile);
        return t && !t.includes(`"videoId":"${VIDEO}"`) ? t : null;
      }, 'the library without the deleted folder');
      await harness.dialogAnswers([exportPath]);
      await menu(page, again.getByRole('button', { name: '더 보기' }), '가져오기 (파일)…');
      await expectToast(page, '1개 추가 · 2개는 이미 있어 건너뜀');
      await again.locator('.tile', { hasText: 'Rock' }).waitFor();
      const restored = await waitFor(async () => {
        const t = await readText(libraryFile);
        return t && t.includes(`"videoId":"${VIDEO}"`) ? t : null;
      }, 'the library with the import');
      const folder = nodeLines(restored).find((l) => l.kind === 'folder');
      assert.notEqual(folder.id, rock.id, 'imported nodes get fresh ids');
      // Thumbnails point at YouTube's image host, which the test machine cannot reach.
      assert.deepEqual(
        page.errors.filter((e) => !/ERR_NAME_NOT_RESOLVED|ERR_INTERNET_DISCONNECTED/.test(e)),
        [],
      );
      await page.close();
    } finally {
      await harness.stop();
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  it("answers a confirm with the focused button: Enter on 취소 keeps the folder, Enter on the dialog deletes it, Enter on a menu's button presses it", async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-library-'));
    const harness = await startHarness({ data: dataDir, endpoints: { youtube: youtube.url } });
    try {
      const page = await openApp(browser, harness.url);
      const pane = page.locator('main .page');
      await pane.waitFor();
      await menu(page, pane.getByRole('button', { name: '추가', exact: true }), '새 폴더');
      await answerPrompt(page, 'Rock');
      const tile = pane.locator('.tile', { hasText: 'Rock' });
      const confirm = page.getByRole('dialog');
      const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

      await tile.click({ button: 'right' });
      await page.getByRole('menuitem', { name: '삭제' }).click();
      await confirm.waitFor();
      await page.keyboard.press('Tab');
      assert.equal(await focused(), '취소');
      await page.keyboard.press('Enter');
      await confirm.waitFor({ state: 'detached' });
      assert.equal(await tile.count(), 1, 'Enter on 취소 deleted the folder');

      // A segment of the folder's menu, focused, takes Enter: it is picked and the menu stays.
      await tile.click({ button: 'right' });
      const byName = page.getByRole('menu').getByRole('radio', { name: '이름순' });
      await byName.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menu').getByRole('radio', { name: '이름순', checked: true }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });

      await tile.click({ button: 'right' });
      await page.getByRole('menuitem', { name: '삭제' }).click();
      await confirm.waitFor();
      await page.keyboard.press('Enter');
      await tile.waitFor({ state: 'detached' });
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      await harness.stop();
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  it('keeps a corrupt library file aside and does not write over it', async () => {
    const corrupt = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}\n{"id":"a","kind":"clip","videoId":"v"}\nnot json at all\n';
    const harness = await startHarness({ data: { 'library.jsonl': corrupt }, endpoints: { youtube: youtube.url } });
    try {
      const page = await openApp(browser, harness.url);
      await page.locator('main .page').waitFor();
      const kept = await waitFor(async () => {
        const names = await readdir(harness.dataDir);
        return names.find((n) => /^library\.bad-.*\.jsonl$/.test(n));
      }, 'the kept copy');
      assert.equal(await readText(join(harness.dataDir, kept)), corrupt);
      await expectToast(page, kept);
      await new Promise((r) => setTimeout(r, 1200));
      assert.equal(await readText(join(harness.dataDir, 'library.jsonl')), corrupt);
      await screenshot(page, 'library-corrupt-kept');
      await page.close();
    } finally {
      await harness.stop();
    }
  });
});
