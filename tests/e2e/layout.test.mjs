// The frame as a new user meets it, measured box by box at a phone's width, a small window's and a
// desktop's, light and dark: buttons stay inside their rows with their labels whole, Ctrl+A
// outside a text field selects no interface text, and the tree's rows take the arrow keys.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './lib/index.mjs';
import { assertWhole, buttonBoxes, freshApp, layoutEnv, newFolder, SIZES, THEMES, useTheme } from './lib/layout.mjs';

describe('layout', () => {
  let env;

  before(async () => {
    env = await layoutEnv();
  });

  after(async () => {
    await env?.close();
  });

  // One start serves every size and mode: the layout follows the window and the system live.
  it("keeps the playlist header's buttons whole and inside at every size, light and dark, text 100 and 140%", async () => {
    const page = await freshApp(env, 360, 640);
    const pane = page.locator('main .page');
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const size of SIZES) {
        await page.setViewportSize({ width: size.width, height: size.height });
        // The playlist stays open across sizes; open it where the pane shows the list.
        if ((await pane.locator('.view .buttons button').count()) === 0) await pane.locator('.row').first().click();
        await pane.locator('.view .buttons button').first().waitFor();
        for (const textScale of [1, 1.4]) {
          await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
          const boxes = await buttonBoxes(page, 'main .view .buttons button');
          assert.equal(boxes.length, 3);
          assertWhole(boxes, `playlist header at ${size.width} px, ${theme}, text ${textScale * 100}%`);
          await screenshot(page, `layout-playlist-${size.name}-${theme}-${textScale * 100}`);
        }
        await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('selects no interface text with Ctrl+A outside a text field, and the field text inside one', async () => {
    const page = await freshApp(env, 360, 640);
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
    const page = await freshApp(env, 1320, 860);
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
