// A toast never covers an open menu or sheet, measured at a phone's width, a small window's and a
// desktop's, light and dark, including a sheet that slides in while the toast is up; nor the row
// whose save it confirms, the page's navigation, or the press of any button around it.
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

  it("keeps the save toast off the search row just pressed, the page's navigation and every button's press at 360, 760, 1024 and 1280 px, text 100 and 140 %, light and dark", async () => {
    const page = await freshApp(env, 360, 640, { endpoints: { youtube: youtube.url } });
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('main input[type="search"]');
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry').nth(8).waitFor();
    const toast = page.getByRole('status').locator('.toast');
    const sizes = [[360, 640], [760, 640], [1024, 760], [1280, 800]];
    let next = 0;
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      for (const textScale of [1, 1.4]) {
        // The theme first: a change of mode applies the stored text size again.
        const theme = THEMES[next % THEMES.length];
        await useTheme(page, theme);
        await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), textScale);
        // A press in the middle of the list, one where the toast usually sits (150 px over the
        // bottom) and one near the list's foot. Each press saves a row or takes its save back:
        // both answer with a toast.
        for (const at of [height / 2, height - 170, height - 100]) {
          const row = page.locator('.entry').nth(2 + (next++ % 7));
          const save = row.locator('button.save');
          const label = await save.textContent();
          const placed = await save.evaluate((el, at) => {
            let scroller = el.parentElement;
            while (scroller && !(['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY) && scroller.scrollHeight > scroller.clientHeight)) scroller = scroller.parentElement;
            const b = el.getBoundingClientRect();
            scroller.scrollTop += b.top + b.height / 2 - at;
            return Math.round(el.getBoundingClientRect().top);
          }, at);
          const where = `press at ${placed} px (asked ${at}) in ${width} x ${height}, text ${textScale * 100}%, ${theme}`;
          await save.click();
          await page.waitForFunction(([el, was]) => el.textContent !== was, [await save.elementHandle(), label]);
          await toast.waitFor();
          // The toast has risen and stopped moving for a few frames.
          await toast.evaluate(async (el) => {
            await Promise.all(el.getAnimations().map((a) => a.finished));
            const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
            let last = '';
            for (let same = 0; same < 3; ) {
              await frame();
              const now = JSON.stringify(el.getBoundingClientRect());
              same = now === last ? same + 1 : 0;
              last = now;
            }
          });
          const faults = await toast.evaluate((el, [pressedRow, scale]) => {
            const t = el.getBoundingClientRect();
            const found = [];
            const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
            if (Math.abs(size - 16 * scale) > 0.01) found.push(`the text at ${size} px`);
            if (t.top < 0 || t.bottom > innerHeight) found.push(`the toast at ${t.top}..${t.bottom}`);
            const over = (b) => b.width > 0 && b.left < t.right && b.right > t.left && b.top < t.bottom && b.bottom > t.top;
            // The part of a box the window shows: within its scrolled list, and within the window.
            const shown = (node) => {
              const r = node.getBoundingClientRect();
              const list = node.closest('.results')?.getBoundingClientRect() ?? { top: 0, bottom: innerHeight };
              const top = Math.max(r.top, list.top, 0);
              const bottom = Math.min(r.bottom, list.bottom, innerHeight);
              return { left: r.left, right: r.right, top, bottom, width: bottom > top ? r.width : 0, height: bottom - top };
            };
            const name = (b) => `"${b.textContent.trim() || b.getAttribute('aria-label') || b.title}" of ${b.closest('.entry')?.getAttribute('data-key') ?? 'the page'}`;
            // The page's navigation: the back arrow, the title's words, the tab bar, the column's strip.
            for (const b of document.querySelectorAll('header button, nav button, [role="toolbar"] button')) if (over(shown(b))) found.push(`covers ${name(b)}`);
            for (const h of document.querySelectorAll('header h1')) {
              const range = document.createRange();
              range.selectNodeContents(h);
              if (over(range.getBoundingClientRect())) found.push(`covers the title "${h.textContent.trim()}"`);
            }
            // The row just pressed, where the window leaves room for the toast beside it.
            const row = shown(document.querySelector(`.entry[data-key="${pressedRow}"]`));
            if (over(row) && (row.top - t.height - 16 >= 0 || row.bottom + t.height + 16 <= innerHeight)) found.push(`covers the row pressed, ${row.top}..${row.bottom}`);
            // Every button of the page keeps a part a finger can press (24 px square): a
            // thumbnail may lose an edge, a labelled button nothing of its press.
            for (const b of document.querySelectorAll('main button')) {
              const s = shown(b);
              if (!over(s)) continue;
              const strips = [[s.width, t.top - s.top], [s.width, s.bottom - t.bottom], [t.left - s.left, s.height], [s.right - t.right, s.height]];
              if (!strips.some(([w, h]) => w >= 23.5 && h >= 23.5)) found.push(`covers ${name(b)} at ${Math.round(s.top)}..${Math.round(s.bottom)}`);
            }
            return found;
          }, [await row.getAttribute('data-key'), textScale]);
          assert.deepEqual(faults, [], `${where}: toast at ${JSON.stringify(await toast.boundingBox())}`);
        }
        await screenshot(page, `layout-toast-press-${width}-${textScale * 100}-${theme}`);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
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
