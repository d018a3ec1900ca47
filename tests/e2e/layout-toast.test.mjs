// A toast never covers an open menu or sheet, measured at a phone's width, a small window's and a
// desktop's, light and dark, including a sheet that slides in while the toast is up; nor the row
// whose save it confirms, nor the buttons of the list around it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { screenshot, startFakeYouTube } from './lib/index.mjs';
import { freshApp, layoutEnv, newFolder, overlaps, settledPanel, SIZES, THEMES, useTheme } from './lib/layout.mjs';

describe('toasts over menus and sheets', () => {
  let env;
  let youtube;

  before(async () => {
    env = await layoutEnv();
    youtube = await startFakeYouTube();
  });

  after(async () => {
    await env?.close();
    youtube?.stop();
  });

  it('keeps the save toast off the search row just saved, every button of the list and the tools over it at 360 px, text 100 and 140 %, light and dark', async () => {
    for (const textScale of [1, 1.4]) {
      const page = await freshApp(env, 360, 640, { endpoints: { youtube: youtube.url } });
      // At 140 % a result row is taller than a third of the window.
      await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), textScale);
      await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '찾기', exact: true }).click();
      const field = page.locator('main input[type="search"]');
      await field.fill('Road songs');
      await field.press('Enter');
      // Rows from the fourth on can scroll to the toast's place: two saves per theme need four of
      // them, and on a busy machine the list may not have drawn them all yet.
      let next = 3;
      await page.locator('.entry').nth(next + 2 * THEMES.length - 1).waitFor();
      const keys = await page.locator('.entry').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));
      const toast = page.getByRole('status').locator('.toast');
      for (const theme of THEMES) {
        await useTheme(page, theme);
        // Two saves in a row: the second press moves the toast off its own row too.
        for (let press = 0; press < 2; press++) {
          const key = keys[next++];
          const where = `save of row ${next} at 360 px, text ${textScale * 100}%, ${theme}`;
          const row = page.locator(`.entry[data-key="${key}"]`);
          const save = row.getByRole('button', { name: '＋ 저장' });
          // The save button where a toast usually sits: 150 px over the bottom, one line high.
          await save.evaluate((el) => {
            let scroller = el.parentElement;
            while (scroller && !(['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY) && scroller.scrollHeight > scroller.clientHeight)) scroller = scroller.parentElement;
            const b = el.getBoundingClientRect();
            scroller.scrollTop += b.top + b.height / 2 - (innerHeight - 170);
          });
          await save.click();
          await row.getByRole('button', { name: '저장됨' }).waitFor();
          await toast.waitFor();
          await toast.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
          const [t, r] = [await toast.boundingBox(), await row.boundingBox()];
          const box = (b) => ({ left: b.x, right: b.x + b.width, top: b.y, bottom: b.y + b.height });
          const shownRow = { ...box(r), top: Math.max(r.y, 0), bottom: Math.min(r.y + r.height, 640) };
          // A row taller than the window's room for a toast leaves it only its buttons to keep off.
          if (shownRow.top - t.height - 16 >= 0 || shownRow.bottom + t.height + 16 <= 640) {
            assert.ok(!overlaps(box(t), shownRow), `${where}: the toast ${t.y}..${t.y + t.height} lies over its row ${r.y}..${r.y + r.height}`);
          }
          assert.ok(t.y >= 0 && t.y + t.height <= 640, `${where}: the toast at ${t.y}`);
          // Nor the buttons the user goes on with: the list's, and the kind and sort tools over it.
          const covered = await toast.evaluate((el) => {
            const t = el.getBoundingClientRect();
            const list = document.querySelector('.results').getBoundingClientRect();
            return [...document.querySelectorAll('main button')].flatMap((b) => {
              // The part of the button the window, and for the list's own the list, shows.
              const r = b.getBoundingClientRect();
              const inList = !!b.closest('.results');
              const top = Math.max(r.top, inList ? list.top : 0);
              const bottom = Math.min(r.bottom, inList ? list.bottom : innerHeight);
              const over = top < bottom && r.width > 0 && r.left < t.right && r.right > t.left && top < t.bottom && bottom > t.top;
              return over ? [`"${b.textContent.trim() || b.getAttribute('aria-label')}" of ${b.closest('.entry')?.getAttribute('data-key') ?? 'the page'}`] : [];
            });
          });
          assert.deepEqual(covered, [], `${where}: the toast covers buttons`);
          await screenshot(page, `layout-toast-save-360-${textScale * 100}-${theme}-${press}`);
        }
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  // One start serves every size and mode: the layout follows the window and the system live.
  it('keeps a toast off a folder\'s menu and sheet at every size, light and dark', async () => {
    const page = await freshApp(env, 360, 640);
    const pane = page.locator('main .page');
    const toast = page.getByRole('status').locator('.toast');
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const size of SIZES) {
        await page.setViewportSize({ width: size.width, height: size.height });
        // A right click opens a pop-up menu on a wide window and a sheet on a phone; a long touch
        // opens the sheet everywhere. The sheet rises into place: the toast must clear where it lands.
        for (const how of ['right click', 'long touch']) {
          const where = `${how} at ${size.width} px, ${theme}`;
          const name = `Chill ${size.name} ${theme} ${how === 'right click' ? 1 : 2}`;
          await newFolder(page, name);
          await toast.waitFor();
          // With the toast still up, open the new folder's menu.
          const tile = pane.locator('.tile', { hasText: name });
          await tile.scrollIntoViewIfNeeded();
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
          assert.ok(parts.length > 1 && parts[0].text, `${where}: the menu has a title and entries`);
          const t = await toast.boundingBox();
          assert.ok(t, `${where}: the toast is still up`);
          const box = { left: t.x, right: t.x + t.width, top: t.y, bottom: t.y + t.height };
          for (const part of parts) assert.ok(!overlaps(box, part), `${where}: the toast covers "${part.text}"`);
          await screenshot(page, `layout-toast-over-${how === 'right click' ? 'menu' : 'sheet'}-${size.name}-${theme}`);
          // The entries still take their clicks.
          await page.getByRole('menu').getByRole('menuitem', { name: '이름 바꾸기' }).click();
          await page.getByRole('dialog').waitFor();
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
        }
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
