// The frame as a new user meets it, measured box by box at a phone's width, a small window's and a
// desktop's, light and dark: buttons stay inside their rows with their labels whole, a toast keeps
// off an open sheet or menu (also while the sheet slides in), and Ctrl+A outside a text field
// selects no interface text.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openApp, screenshot, startFakeService, startHarness } from './lib/index.mjs';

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

// For every button matched: its box against the viewport and its row (the parent box), and how
// many lines its label takes.
function buttonBoxes(page, selector) {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)].map((button) => {
      const box = button.getBoundingClientRect();
      const row = button.parentElement.getBoundingClientRect();
      const tops = new Set();
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
      }
      const label = button.textContent.trim() || button.getAttribute('aria-label');
      return { label, left: box.left, right: box.right, rowLeft: row.left, rowRight: row.right, lines: tops.size, vw: innerWidth };
    });
  }, selector);
}

function assertWhole(boxes, where) {
  for (const b of boxes) {
    // Half a pixel of rounding either way.
    assert.ok(b.left >= -0.5 && b.right <= b.vw + 0.5, `${where}: ${b.label} at ${b.left}..${b.right} in ${b.vw} px`);
    assert.ok(b.left >= b.rowLeft - 0.5 && b.right <= b.rowRight + 0.5, `${where}: ${b.label} at ${b.left}..${b.right} outside its row ${b.rowLeft}..${b.rowRight}`);
    assert.ok(b.lines <= 1, `${where}: ${b.label} is broken over ${b.lines} lines`);
  }
}

// The boxes of an open menu or sheet's title and entries, once its entrance has ended.
async function settledPanel(page) {
  const panel = page.getByRole('menu');
  await panel.waitFor();
  await panel.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return panel.evaluate((el) =>
    [...el.querySelectorAll('.title, [role="menuitem"]')].map((r) => {
      const b = r.getBoundingClientRect();
      return { text: r.textContent.trim(), left: b.left, right: b.right, top: b.top, bottom: b.bottom };
    }),
  );
}

// What in a view breaks at a narrow width or a large text: a button outside the window or its row,
// a word broken over two lines (a long unbroken token such as a link may wrap anywhere), or any box
// running past the window's right edge where nothing scrolls or clips it.
function viewFaults(page, selector) {
  return page.evaluate((sel) => {
    const faults = [];
    const vw = innerWidth;
    const roots = [...document.querySelectorAll(sel)];
    const clipped = (el) => {
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(a).overflowX) && a.scrollWidth > a.clientWidth) return true;
      }
      return false;
    };
    for (const root of roots) {
      for (const el of root.querySelectorAll('*')) {
        const b = el.getBoundingClientRect();
        if (b.width === 0 || b.height === 0) continue;
        const name = (el.textContent.trim() || el.getAttribute('aria-label') || el.tagName).slice(0, 40);
        if (b.right > vw + 0.5 && !clipped(el)) faults.push(`${name}: ends at ${Math.round(b.right)} in ${vw} px`);
        if (el.tagName === 'BUTTON') {
          const row = el.parentElement.getBoundingClientRect();
          if (b.width > row.width + 0.5) faults.push(`${name}: button ${Math.round(b.width)} px wider than its row ${Math.round(row.width)} px`);
        }
      }
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        // A word is a run of letters and digits: a line may still break at a bracket or a slash.
        for (const m of n.textContent.matchAll(/[\p{L}\p{N}]+/gu)) {
          const word = m[0];
          if ([...word].length < 2 || (word.length > 24 && !/[\uac00-\ud7a3]/.test(word))) continue;
          const range = document.createRange();
          range.setStart(n, m.index);
          range.setEnd(n, m.index + word.length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) faults.push(`"${word}" is broken over ${tops.size} lines`);
        }
      }
    }
    return faults;
  }, selector);
}

const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

const SIZES = [
  { name: 'phone', width: 360, height: 640 },
  { name: 'window', width: 1000, height: 760 },
  { name: 'desktop', width: 1320, height: 860 },
];
const THEMES = ['light', 'dark'];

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
  async function freshApp(width, height, { theme = 'light', files = {}, endpoints = {} } = {}) {
    const data = await mkdtemp(join(tmpdir(), 'kvl-e2e-layout-'));
    dataDirs.push(data);
    for (const [name, text] of Object.entries(files)) await writeFile(join(data, name), text);
    const harness = await startHarness({ data, endpoints: { youtube: youtube.url, ...endpoints } });
    const page = await openApp(browser, harness.url);
    await page.emulateMedia({ colorScheme: theme });
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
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
    for (const theme of THEMES) {
      for (const textScale of [1, 1.4]) {
        it(`keeps the playlist header's buttons whole and inside at ${size.width} px, ${theme}, text ${textScale * 100}%`, async () => {
          const page = await freshApp(size.width, size.height, { theme });
          await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
          const pane = page.locator('main .page');
          await pane.locator('.row').first().click();
          await pane.locator('.view .buttons button').first().waitFor();
          const boxes = await buttonBoxes(page, 'main .view .buttons button');
          assert.equal(boxes.length, 3);
          assertWhole(boxes, 'playlist header');
          await screenshot(page, `layout-playlist-${size.name}-${theme}-${textScale * 100}`);
          assert.deepEqual(page.errors, []);
          await page.close();
        });
      }

      // A right click opens a pop-up menu on a wide window and a sheet on a phone; a long touch
      // opens the sheet everywhere. The sheet rises into place: the toast must clear where it lands.
      for (const how of ['right click', 'long touch']) {
        it(`keeps a toast off the folder's menu or sheet opened by ${how} at ${size.width} px, ${theme}`, async () => {
          const page = await freshApp(size.width, size.height, { theme });
          const pane = page.locator('main .page');
          await newFolder(page, `Chill ${size.name}`);
          const toast = page.getByRole('status').locator('.toast');
          await toast.waitFor();
          // With the toast still up, open the new folder's menu.
          const tile = pane.locator('.tile', { hasText: `Chill ${size.name}` });
          if (how === 'right click') {
            await tile.click({ button: 'right' });
          } else {
            await tile.evaluate((el) => {
              const b = el.getBoundingClientRect();
              const at = { bubbles: true, pointerType: 'touch', isPrimary: true, clientX: b.left + 20, clientY: b.top + 10 };
              el.dispatchEvent(new PointerEvent('pointerdown', at));
              setTimeout(() => el.dispatchEvent(new PointerEvent('pointerup', at)), 900);
            });
          }
          // Measured once, right after the entrance: no waiting for a late move.
          const parts = await settledPanel(page);
          assert.ok(parts.length > 1 && parts[0].text, 'the menu has a title and entries');
          const t = await toast.boundingBox();
          assert.ok(t, 'the toast is still up');
          const box = { left: t.x, right: t.x + t.width, top: t.y, bottom: t.y + t.height };
          for (const part of parts) assert.ok(!overlaps(box, part), `the toast covers "${part.text}"`);
          await screenshot(page, `layout-toast-over-${how === 'right click' ? 'menu' : 'sheet'}-${size.name}-${theme}`);
          // The entries still take their clicks.
          await page.getByRole('menu').getByRole('menuitem', { name: '이름 바꾸기' }).click();
          await page.getByRole('dialog').waitFor();
          await page.keyboard.press('Escape');
          await page.close();
        });
      }
    }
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

  // The newer views at a phone's width with the text at 140 %, light and dark.
  describe('views at 360 px and 140 % text', () => {
    let facts;
    let translator;

    before(async () => {
      facts = await startFakeService('fake-facts');
      translator = await startFakeService('fake-translate');
    });

    after(() => {
      facts?.stop();
      translator?.stop();
    });

    for (const theme of THEMES) {
      it(`draws the settings' translation rows, quick start with the gateway, and providers whole, ${theme}`, async () => {
        const page = await freshApp(360, 640, { theme });
        await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
        await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
        const settings = page.locator('main');
        const sections = { quickstart: '🚀 빠른 시작 — 무료 AI', 'tab-services': '가사 · 댓글 · 팩트 따로', providers: 'AI 프로바이더 · 키 · 모델', 'translator-keys': '번역 서비스 키' };
        for (const [id, section] of Object.entries(sections)) {
          const row = settings.getByRole('button', { name: section });
          await row.scrollIntoViewIfNeeded();
          await row.click();
          await row.scrollIntoViewIfNeeded();
          await screenshot(page, `layout-settings-${id}-360-140-${theme}`);
        }
        assert.deepEqual(await viewFaults(page, 'main'), []);
        assert.deepEqual(page.errors, []);
        await page.close();
      });

      it(`draws the facts tab with translated items whole, ${theme}`, async () => {
        const track = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
        const sources = { 'wikipedia-ko': '/wiki-ko', 'wikipedia-en': '/wiki-en', namu: '/namu', songfacts: '/songfacts', songtell: '/songtell', genius: '/genius', itunes: '/itunes' };
        const page = await freshApp(360, 640, {
          theme,
          files: {
            'queue.json': JSON.stringify({ tracks: [track], order: [0], pos: 0, queued: 0, title: '', time: 0, duration: 0 }),
            'settings.json': JSON.stringify({ transServices: ['google'], transView: 'both', transSingle: true }),
          },
          endpoints: { ...Object.fromEntries(Object.entries(sources).map(([id, path]) => [id, facts.url + path])), 'google-translate': translator.url },
        });
        await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
        await page.getByRole('button', { name: '지금 재생 열기' }).click();
        await page.getByRole('tab', { name: /팩트/ }).first().click();
        const tab = page.locator('[data-facts-tab]');
        await tab.locator('li .trans').first().waitFor({ timeout: 20_000 });
        await tab.locator('li').first().scrollIntoViewIfNeeded();
        await screenshot(page, `layout-facts-360-140-${theme}`);
        assert.deepEqual(await viewFaults(page, '[data-facts-tab]'), []);
        await page.close();
      });
    }
  });
});
