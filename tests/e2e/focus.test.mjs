// The focus while a menu, a question or a panel is open, at a phone's width and three window
// widths, text 100 and 140 %: Tab and Shift+Tab walk what is open and never leave it, whichever
// key the engine names (WebKitGTK's Shift+Tab arrives as "Unidentified" with the code "Tab");
// Escape gives the focus back to the button that opened it; an Enter behind a question never
// answers it; and Tab stops at nothing hidden, neither the parked player frame nor a page body.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { screenshot, startFakeYouTube, until } from './lib/index.mjs';
import { freshApp, layoutEnv } from './lib/layout.mjs';

const WIDTHS = [360, 760, 1024, 1280];
const SCALES = [1, 1.4];

const LIBRARY = [
  '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}',
  '{"id":"keep-folder","parent":null,"rank":"1","kind":"folder","name":"남길 폴더"}',
  '{"id":"other-folder","parent":null,"rank":"2","kind":"folder","name":"다른 폴더"}',
  '',
].join('\n');

// Shift+Tab as WebKitGTK hands it to the page: "Unidentified" with the code "Tab". Chromium moves
// the focus only for the key "Tab", so unless the page took the key, the engine's own step back
// (the previous control in the Tab order) is taken here, as WebKitGTK takes it.
async function engineShiftTab(page) {
  await page.evaluate(() => {
    window.__tabTaken = null;
    addEventListener('keydown', (e) => (window.__tabTaken = e.defaultPrevented), { once: true });
  });
  const cdp = await page.context().newCDPSession(page);
  const key = { modifiers: 8, key: 'Unidentified', code: 'Tab', windowsVirtualKeyCode: 9, nativeVirtualKeyCode: 9 };
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  await cdp.detach();
  await page.evaluate(() => {
    if (window.__tabTaken !== false) return;
    const stops = [...document.querySelectorAll('*')].filter(
      (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && !el.closest('[inert]'),
    );
    const at = document.activeElement;
    const before = stops.filter((el) => at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING && !el.contains(at));
    (before[before.length - 1] ?? stops[stops.length - 1])?.focus();
  });
}

const KEYS = {
  Tab: (page) => page.keyboard.press('Tab'),
  'Shift+Tab': (page) => page.keyboard.press('Shift+Tab'),
  "WebKitGTK's Shift+Tab": engineShiftTab,
};

// What has the focus, and whether it lies inside the open element matched by `inside`.
const focusIn = (page, inside) =>
  page.evaluate((sel) => {
    const at = document.activeElement;
    const name = at?.getAttribute('aria-label') || at?.textContent?.trim().slice(0, 30) || at?.tagName;
    return { name, inside: !!at?.closest(sel) };
  }, inside);

// Presses each kind of Tab `times` times in what `inside` matches; answers every stop that left it.
async function escapes(page, inside, times, where) {
  const out = [];
  for (const [name, press] of Object.entries(KEYS)) {
    for (let i = 0; i < times; i++) {
      await press(page);
      const at = await focusIn(page, inside);
      if (!at.inside) out.push(`${where}: ${name} ×${i + 1} put the focus on ${at.name}`);
    }
  }
  return out;
}

// One song in the queue, so the player frame has a video to hold.
const TRACK = { key: 'k1', videoId: 'kvlVideo001', title: 'Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
const QUEUE = JSON.stringify({ tracks: [TRACK], order: [0], pos: 0, queued: 0, title: '', time: 0, duration: 0 });

describe('the focus in menus, questions and panels', () => {
  let env;
  let page;
  let youtube;

  before(async () => {
    env = await layoutEnv();
    youtube = await startFakeYouTube();
    page = await freshApp(env, 1280, 860, { files: { 'library.jsonl': LIBRARY, 'queue.json': QUEUE }, endpoints: { youtube: youtube.url } });
  });

  after(async () => {
    await page?.close();
    await env?.close();
    youtube?.stop();
  });

  it('lets Tab stop at nothing hidden, not the parked player frame nor its controls, at 360, 760, 1024 and 1280 px, text 100 and 140 %', async () => {
    // The real player draws controls of its own; the stand-in gets one.
    const frame = await until('the player frame', () => page.frames().find((f) => /\/player$/.test(f.url())) ?? null);
    await frame.evaluate(() => {
      const button = document.createElement('button');
      button.textContent = 'player control';
      document.body.append(button);
    });
    const faults = [];
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: width < 700 ? 640 : 860 });
      for (const scale of SCALES) {
        await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), scale);
        await page.evaluate(() => document.activeElement?.blur());
        // Once round the Tab order: from the first stop until it comes again.
        const seen = [];
        for (let i = 0; i < 120; i++) {
          await page.keyboard.press('Tab');
          const at = await page.evaluate(() => {
            const el = document.activeElement;
            const box = el.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.tagName;
            // A frame is shown where a press at its middle reaches it; parked, it lies beneath.
            return { el: el.tagName, name, parked: el.tagName === 'IFRAME' && hit !== el, drawn: box.width > 0 && box.height > 0 };
          });
          if (at.el === 'BODY') continue;
          const key = `${at.el} ${at.name}`;
          if (seen[0] === key) break;
          seen.push(key);
          if (at.parked) faults.push(`${width} px, text ${scale * 100}%: Tab ×${i + 1} stopped in the parked player frame`);
          else if (!at.drawn) faults.push(`${width} px, text ${scale * 100}%: Tab ×${i + 1} stopped on ${key}, which is not drawn`);
        }
      }
    }
    // The now-playing sheet covers the whole window: Tab goes round inside it.
    await page.setViewportSize({ width: 360, height: 640 });
    await page.getByRole('button', { name: '지금 재생', exact: true }).click();
    const sheet = page.locator('.np-sheet');
    await sheet.waitFor();
    for (const scale of SCALES) {
      await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), scale);
      const stops = await sheet.evaluate((el) => el.querySelectorAll('button, input, [tabindex="0"]').length);
      for (let i = 0; i < stops + 4; i++) {
        await page.keyboard.press('Tab');
        const at = await page.evaluate(() => {
          const el = document.activeElement;
          // The player frame follows the sheet's video slot (the case above checks it parked).
          return { el: el.tagName, name: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30), inside: el.tagName === 'IFRAME' || !!el.closest('.np-sheet') };
        });
        if (at.el !== 'BODY' && !at.inside) faults.push(`360 px sheet, text ${scale * 100}%: Tab ×${i + 1} stopped on ${at.el} ${at.name} beneath it`);
      }
    }
    // The walk may end inside the player frame, whose keys the page never sees, or in a text
    // field, which keeps Escape: Escape from a button of the sheet.
    await sheet.locator('button:not([disabled])').first().focus();
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached', timeout: 30_000 });
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
    assert.deepEqual(faults, []);
  });

  it("keeps Tab and both Shift+Tabs in the library's + menu and its folder questions, and gives the focus back on Escape, at 360, 760, 1024 and 1280 px, text 100 and 140 %", async () => {
    const pane = page.locator('main .page');
    const tile = pane.locator('.tile', { hasText: '남길 폴더' });
    const dialog = page.getByRole('dialog');
    const faults = [];
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: width < 700 ? 640 : 860 });
      for (const scale of SCALES) {
        await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), scale);
        const where = `${width} px, text ${scale * 100}%`;

        // The + menu: plain rows, no control in the Tab order.
        const add = pane.getByRole('button', { name: '추가', exact: true });
        await add.focus();
        await page.keyboard.press('Enter');
        await page.getByRole('menu').waitFor();
        faults.push(...(await escapes(page, '[role="menu"]', 5, `${where}, the + menu`)));
        await page.keyboard.press('Escape');
        await page
          .getByRole('menu')
          .waitFor({ state: 'detached', timeout: 10_000 })
          .catch(() => assert.fail([...faults, `${where}: Escape left the + menu open`].join('\n')));
        if (!(await add.evaluate((el) => el === document.activeElement))) faults.push(`${where}: Escape left the focus on ${(await focusIn(page, 'body')).name}`);

        // "이름 변경" with a new name typed: Shift+Tab twice reaches 취소, and Enter keeps the name.
        await tile.click({ button: 'right' });
        await page.getByRole('menuitem', { name: '이름 바꾸기' }).click();
        await dialog.locator('input').fill('바뀐 이름');
        faults.push(...(await escapes(page, '[role="dialog"]', 4, `${where}, 이름 변경`)));
        await dialog.locator('input').focus();
        await engineShiftTab(page);
        await engineShiftTab(page);
        await screenshot(page, `focus-rename-${width}-${scale * 100}`);
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        if ((await tile.count()) !== 1) assert.fail([...faults, `${where}: Enter after Shift+Tab renamed the folder`].join('\n'));

        // "삭제할까요?": the same, and an Enter on the player bar's ⚙ behind it answers nothing.
        await tile.click({ button: 'right' });
        await page.getByRole('menuitem', { name: '삭제' }).click();
        await dialog.waitFor();
        faults.push(...(await escapes(page, '[role="dialog"]', 3, `${where}, 삭제할까요?`)));
        // The player bar's or the tab bar's, whichever the width shows.
        const settings = page.getByRole('button', { name: '설정', exact: true }).first();
        await settings.focus();
        await page.keyboard.press('Enter');
        if ((await dialog.count()) !== 1) faults.push(`${where}: an Enter behind "삭제할까요?" answered it`);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        // The ⚙ behind showed the settings; the library again.
        if (!(await pane.locator('.tile', { hasText: '다른 폴더' }).isVisible())) await page.keyboard.press('Control+Comma');
        await pane.locator('.tile', { hasText: '다른 폴더' }).waitFor();
        if ((await tile.count()) !== 1) assert.fail([...faults, `${where}: the folder is gone`].join('\n'));
      }
    }
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));

    // The folder dialog, opened from the focused tile's menu: the same keys, and Escape gives
    // the focus back to the tile.
    await tile.focus();
    await tile.click({ button: 'right' });
    await page.getByRole('menuitem', { name: /다른 폴더로 옮기기/ }).click();
    await dialog.waitFor();
    faults.push(...(await escapes(page, '[role="dialog"]', 6, '1280 px, the folder dialog')));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    if (!(await tile.evaluate((el) => el === document.activeElement))) faults.push(`the folder dialog's Escape left the focus on ${(await focusIn(page, 'body')).name}`);
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
  });
});
