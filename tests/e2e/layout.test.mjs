// The frame as a new user meets it, measured box by box at a phone's width, a small window's and a
// desktop's, light and dark: buttons stay inside their rows with their labels whole, Ctrl+A
// outside a text field selects no interface text, the tree's rows take the arrow keys, the
// library's search field has one clear button, and a press on a search row half hidden under the
// player bar reaches its button.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { screenshot, startFakeYouTube, waitForJson } from './lib/index.mjs';
import { assertWhole, buttonBoxes, freshApp, layoutEnv, newFolder, SIZES, THEMES, useTheme } from './lib/layout.mjs';

describe('layout', () => {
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

  it("gives the library's search field one clear button, the interface's, at 360 and 1320 px", async () => {
    const page = await freshApp(env, 360, 640);
    for (const width of [360, 1320]) {
      await page.setViewportSize({ width, height: width < 720 ? 640 : 860 });
      const field = page.locator('main .search input');
      await field.fill('노래');
      // The engine's own clear button sits at the field's right end: a press there would empty it.
      const b = await field.boundingBox();
      await page.mouse.click(b.x + b.width - 8, b.y + b.height / 2);
      assert.equal(await field.inputValue(), '노래', `${width} px: the engine's clear button emptied the field`);
      const clear = page.locator('main .search').getByRole('button', { name: '지우기' });
      assert.equal(await clear.count(), 1, `${width} px`);
      await screenshot(page, `layout-library-search-clear-${width}`);
      await clear.click();
      assert.equal(await field.inputValue(), '', `${width} px: the ✕ left the field full`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // A row pressed becomes the current one; were it scrolled into view during the press, the
  // button would move away and the click land on the row.
  it("reaches a half-hidden search row's buttons with one press, light and dark", async () => {
    const playing = { key: 'k0', videoId: 'kvlNoVideo1', title: 'Quiet Hours - Harbor Lights', channel: 'Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
    const queue = JSON.stringify({ tracks: [playing], order: [0], pos: 0, queued: 0, title: '', time: 0, duration: 0 });
    const cases = [
      { size: SIZES[0], theme: 'light' },
      { size: SIZES[1], theme: 'dark' },
    ];
    for (const { size, theme } of cases) {
      const page = await freshApp(env, size.width, size.height, { theme, files: { 'queue.json': queue }, endpoints: { youtube: youtube.url } });
      const data = env.dataDirs.at(-1);
      await page.getByRole('button', { name: '찾기', exact: true }).first().click();
      const field = page.locator('main input[type="search"]');
      await field.fill('Road songs');
      await field.press('Enter');
      // The list settles before any press: both searches in (the foot offers the next page), the
      // rows' details (views, date, length: they can make a row taller) in, and the fonts loaded.
      await page.getByRole('button', { name: '검색 결과 더 보기' }).waitFor();
      const shown = await page.locator('.entry').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));
      await waitForJson(data, 'meta-cache.json', (m) => shown.every((id) => m.clips[id] || m.lists[id]));
      await page.evaluate(() => document.fonts.ready);
      // Rows far enough down to sit at the list's bottom: the last three videos.
      const videos = await page.locator('.entry').evaluateAll((els) => els.filter((e) => e.querySelector('.kind').textContent.trim() === '영상').map((e) => e.getAttribute('data-key')));
      const [queued, played, saved] = [videos.at(-1), videos.at(-2), videos.at(-3)];
      // What each button does, seen in the saved queue or on the button itself.
      const presses = [
        { key: queued, button: '다음에', done: () => waitForJson(data, 'queue.json', (q) => q.tracks.some((t) => t.videoId === queued)) },
        { key: played, button: '재생', done: () => waitForJson(data, 'queue.json', (q) => q.tracks[q.order[q.pos]]?.videoId === played) },
        { key: saved, button: '＋ 저장', done: () => page.locator(`.entry[data-key="${saved}"] .save`, { hasText: '저장됨' }).waitFor() },
      ];
      for (const press of presses) {
        const where = `"${press.button}" at ${size.width} px, ${theme}`;
        const button = page.locator(`.entry[data-key="${press.key}"] .actions button`, { hasText: press.button }).first();
        // Scroll the list so the button's middle sits just inside the list's visible bottom, the
        // rest of the row under the player bar.
        const at = await button.evaluate((el) => {
          let scroller = el.parentElement;
          while (scroller && !(['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY) && scroller.scrollHeight > scroller.clientHeight)) scroller = scroller.parentElement;
          const view = scroller.getBoundingClientRect();
          const bottom = Math.min(view.bottom, document.querySelector('.playerbar, .mini')?.getBoundingClientRect().top ?? innerHeight);
          const b = el.getBoundingClientRect();
          scroller.scrollTop += b.top + b.height / 2 - (bottom - 6);
          return bottom;
        }).then(async (bottom) => {
          // Where the button rests once the scroll has been drawn: the same in two frames running.
          const box = () => button.evaluate((el) => new Promise((r) => requestAnimationFrame(() => {
            const b = el.getBoundingClientRect();
            r({ x: b.left + b.width / 2, y: b.top + b.height / 2, row: el.closest('.entry').getBoundingClientRect().bottom });
          })));
          let last = await box();
          for (let next = await box(); next.y !== last.y; next = await box()) last = next;
          return { ...last, bottom };
        });
        assert.ok(at.row > at.bottom, `${where}: the row is not half hidden (${at.row} over ${at.bottom})`);
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.waitForTimeout(150);
        const during = await button.boundingBox();
        await page.mouse.up();
        assert.ok(Math.abs(during.y + during.height / 2 - at.y) < 1, `${where}: the button moved during the press`);
        await press.done();
        await screenshot(page, `layout-search-press-${['다음에', '재생', '＋ 저장'].indexOf(press.button)}-${size.name}-${theme}`);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
