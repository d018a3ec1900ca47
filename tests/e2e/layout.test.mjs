// The frame as a new user meets it, measured box by box at a phone's width and a desktop's:
// buttons stay inside their rows with their labels whole, a toast keeps off an open sheet or
// menu, and Ctrl+A outside a text field selects no interface text.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openApp, screenshot, startHarness, until } from './lib/index.mjs';

// YouTube stand-in: every look-up fails, so nothing leaves the machine.
function fakeYouTube() {
  const server = createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}

// For every button matched: its box against the viewport, and how many lines its label takes.
function buttonBoxes(page, selector) {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)].map((button) => {
      const box = button.getBoundingClientRect();
      const tops = new Set();
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
      }
      return { label: button.textContent.trim() || button.getAttribute('aria-label'), left: box.left, right: box.right, lines: tops.size, vw: innerWidth };
    });
  }, selector);
}

const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

const SIZES = [
  { name: 'phone', width: 360, height: 640 },
  { name: 'desktop', width: 1320, height: 860 },
];

describe('layout', () => {
  let youtube;
  let browser;
  const dataDirs = [];

  before(async () => {
    youtube = await fakeYouTube();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    youtube?.close();
    for (const dir of dataDirs) await rm(dir, { recursive: true, force: true });
  });

  // Each check starts as a first start: the page reopens the last place, which would carry over.
  async function freshApp(width, height) {
    const data = await mkdtemp(join(tmpdir(), 'kvl-e2e-layout-'));
    dataDirs.push(data);
    const harness = await startHarness({ data, endpoints: { youtube: youtube.url } });
    const page = await openApp(browser, harness.url);
    await page.setViewportSize({ width, height });
    const close = page.close.bind(page);
    page.close = async () => {
      await close();
      await harness.stop();
    };
    return page;
  }

  async function newFolder(page, name) {
    await page.locator('main .page').getByRole('button', { name: '추가', exact: true }).click();
    await page.getByRole('menuitem', { name: '새 폴더' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('input').fill(name);
    await dialog.locator('.btn.primary').click();
    await dialog.waitFor({ state: 'detached' });
  }

  for (const size of SIZES) {
    for (const textScale of [1, 1.4]) {
      it(`keeps the playlist header's buttons whole and inside at ${size.width} px, text ${textScale * 100}%`, async () => {
        const page = await freshApp(size.width, size.height);
        await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
        const pane = page.locator('main .page');
        await pane.locator('.row').first().click();
        await pane.locator('.view .buttons button').first().waitFor();
        const boxes = await buttonBoxes(page, 'main .view .buttons button');
        assert.equal(boxes.length, 3);
        for (const b of boxes) {
          assert.ok(b.left >= 0 && b.right <= b.vw, `${b.label}: ${b.left}..${b.right} in ${b.vw} px`);
          assert.ok(b.lines <= 1, `${b.label} is broken over ${b.lines} lines`);
        }
        await screenshot(page, `layout-playlist-${size.name}-${textScale * 100}`);
        assert.deepEqual(page.errors, []);
        await page.close();
      });
    }

    it(`keeps a toast off the open item sheet or menu at ${size.width} px`, async () => {
      const page = await freshApp(size.width, size.height);
      const pane = page.locator('main .page');
      await newFolder(page, `Chill ${size.name}`);
      await page.getByRole('status').locator('.toast').waitFor();
      // With the toast still up, open the new folder's sheet.
      await pane.locator('.tile', { hasText: `Chill ${size.name}` }).click({ button: 'right' });
      const menu = page.getByRole('menu');
      await menu.waitFor();
      await until('the toast clear of every entry of the open menu', async () => {
        const toast = await page.getByRole('status').locator('.toast').boundingBox();
        const entries = await menu.getByRole('menuitem').evaluateAll((rows) =>
          rows.map((r) => {
            const b = r.getBoundingClientRect();
            return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
          }),
        );
        if (!toast || entries.length === 0) return false;
        const box = { left: toast.x, right: toast.x + toast.width, top: toast.y, bottom: toast.y + toast.height };
        return entries.every((e) => !overlaps(box, e));
      });
      await screenshot(page, `layout-toast-over-sheet-${size.name}`);
      // The entries still take their clicks.
      await menu.getByRole('menuitem', { name: '이름 바꾸기' }).click();
      await page.getByRole('dialog').waitFor();
      await page.keyboard.press('Escape');
      await page.close();
    });
  }

  it('selects no interface text with Ctrl+A outside a text field, and the field text inside one', async () => {
    const page = await freshApp(360, 640);
    const tabs = page.getByRole('navigation', { name: '페이지' });
    for (const tab of ['찾기', '설정', '라이브러리']) {
      await tabs.getByRole('button', { name: tab, exact: true }).click();
      await page.locator('main').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Control+a');
      assert.equal(await page.evaluate(() => String(getSelection())), '', `${tab}: Ctrl+A selected text`);
    }
    await tabs.getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('main input').first();
    await field.fill('재생목록 노래');
    await field.press('Control+a');
    assert.equal(await field.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd)), '재생목록 노래');
    await page.close();
  });

  it('moves focus between the tree\'s rows with ArrowUp and ArrowDown', async () => {
    const page = await freshApp(1320, 860);
    await newFolder(page, 'Ambient');
    await newFolder(page, 'Blues');
    const rows = page.getByRole('tree', { name: '폴더 나무' }).getByRole('treeitem');
    await rows.nth(1).waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
    const first = (await rows.nth(0).textContent()).trim();
    const second = (await rows.nth(1).textContent()).trim();
    await rows.nth(0).focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), second);
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), first);
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), first, 'the first row keeps the focus');
    await page.close();
  });
});
