// The newer views at a phone's width with the text at 140 %, light and dark: the settings' gateway,
// provider and translation rows, the facts tab with translated items, and the now-playing sheet's
// stage with its statistics and a collapsed video, in treadmill mode too, keep every box inside
// the window, every word and every statistic on one line, and nothing over another. The palette
// tiles and the left column's top row keep their names whole at 360 and 720 px and more, the brand
// fits again after a change of text size, every now-playing tab stays inside its pane at every
// width, and every form control follows the whole-interface text size.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { after, before, describe, it } from './lib/cases.mjs';
import { screenshot, startFakeService } from './lib/index.mjs';
import { freshApp, layoutEnv, overlaps, THEMES, useTheme, viewFaults } from './lib/layout.mjs';

// YouTube with one watch page: the fake's first video renamed to the song the fake facts know,
// with its views, likes and date. Everything else is not there.
async function harborWatchPage() {
  const page = (await readFile(new URL('../fixtures/youtube/watch.html', import.meta.url), 'utf8'))
    .replaceAll('Morning Light', 'Harbor Lights')
    .replaceAll('Channel A', 'The Quiet Hours');
  const server = createServer((req, res) => {
    const found = req.url.startsWith('/watch?');
    res.writeHead(found ? 200 : 404, { 'Content-Type': found ? 'text/html; charset=utf-8' : 'text/plain' });
    res.end(found ? page.replaceAll('{{BASE}}', `http://127.0.0.1:${server.address().port}`) : 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Every facts source, each at its path of the fake facts service.
const FACT_SOURCES = { 'wikipedia-ko': '/wiki-ko', 'wikipedia-en': '/wiki-en', namu: '/namu', songfacts: '/songfacts', songtell: '/songtell', genius: '/genius', itunes: '/itunes' };
const factsEndpoints = (url) => Object.fromEntries(Object.entries(FACT_SOURCES).map(([id, path]) => [id, url + path]));

// A saved queue of one song, playing from the start.
const oneSong = (track, title = '') => JSON.stringify({ tracks: [track], order: [0], pos: 0, queued: 0, title, time: 0, duration: 0 });

describe('views at 360 px and 140 % text', () => {
  let facts;
  let translator;
  let youtube;

  let env;

  before(async () => {
    env = await layoutEnv();
    facts = await startFakeService('fake-facts');
    translator = await startFakeService('fake-translate');
    youtube = await harborWatchPage();
  });

  after(async () => {
    await env?.close();
    facts?.stop();
    translator?.stop();
    youtube?.close();
  });

  it("draws the settings' translation rows, quick start with the gateway, and providers whole, light and dark", async () => {
    const page = await freshApp(env, 360, 640);
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
    const settings = page.locator('main');
    const sections = { quickstart: '🚀 빠른 시작 — 무료 AI', 'tab-services': '가사 · 댓글 · 팩트 따로', providers: 'AI 프로바이더 · 키 · 모델', 'translator-keys': '번역 서비스 키' };
    for (const section of Object.values(sections)) {
      const row = settings.getByRole('button', { name: section });
      await row.scrollIntoViewIfNeeded();
      await row.click();
    }
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const [id, section] of Object.entries(sections)) {
        await settings.getByRole('button', { name: section }).scrollIntoViewIfNeeded();
        await screenshot(page, `layout-settings-${id}-360-140-${theme}`);
      }
      assert.deepEqual(await viewFaults(page, 'main'), [], theme);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps the words of every choice row of the settings whole at 360 px and every width from 720 to 1179 px and beyond, text 100 and 140 %', async () => {
    const page = await freshApp(env, 1000, 760);
    await page.keyboard.press('Control+Comma');
    await page.locator('main .srow.seg').first().waitFor();
    const faults = [];
    for (const textScale of [1, 1.4]) {
      await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), textScale);
      for (const width of [360, ...Array.from({ length: 460 }, (_, i) => 720 + i), 1180, 1280, 1320, 1920]) {
        await page.setViewportSize({ width, height: 760 });
        for (const f of await viewFaults(page, 'main .srow.seg')) faults.push(`${width} px, text ${textScale * 100}%: ${f}`);
      }
    }
    // One of each, not hundreds: the first few name the fault.
    assert.deepEqual(faults.slice(0, 12), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('wraps the palette tiles to the columns that fit, names whole, at 360 and 720 px, text 100 and 140 %', async () => {
    for (const textScale of [1, 1.4]) {
      const page = await freshApp(env, 360, 640, { files: { 'settings.json': JSON.stringify({ textScale }) } });
      await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
      const tiles = page.getByRole('radiogroup', { name: '색상 테마' });
      for (const width of [360, 720]) {
        await page.setViewportSize({ width, height: 640 });
        // The page is drawn anew for the wider layout a frame later.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await tiles.scrollIntoViewIfNeeded();
        for (const theme of THEMES) {
          await useTheme(page, theme);
          const where = `${width} px, text ${textScale * 100}%, ${theme}`;
          const faults = await tiles.evaluate((grid) => {
            const out = [];
            // The card around the grid clips what runs past it.
            const card = grid.parentElement.parentElement.getBoundingClientRect();
            for (const tile of grid.querySelectorAll('[role="radio"]')) {
              const b = tile.getBoundingClientRect();
              const name = tile.querySelector('.name');
              if (b.left < card.left - 0.5 || b.right > card.right + 0.5) out.push(`${name.textContent}: ${Math.round(b.left)}..${Math.round(b.right)} outside its card ${Math.round(card.left)}..${Math.round(card.right)}`);
              if (name.scrollWidth > name.clientWidth + 0.5) out.push(`${name.textContent}: cut`);
            }
            return out;
          });
          assert.deepEqual(faults, [], where);
          assert.deepEqual(await viewFaults(page, '.palettes .tiles'), [], where);
          await screenshot(page, `layout-palettes-${width}-${textScale * 100}-${theme}`);
        }
      }
      // The arrow keys still move by a row of the grid as it is drawn.
      await page.setViewportSize({ width: 360, height: 640 });
      const first = tiles.getByRole('radio').first();
      await first.click();
      const perRow = await tiles.evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length);
      await page.keyboard.press('ArrowDown');
      assert.equal(await tiles.getByRole('radio').nth(perRow).getAttribute('aria-checked'), 'true', `ArrowDown at text ${textScale * 100}%`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it('keeps "최상위" whole and the icons apart from their names in the left column at 720, 1000 and 1320 px, text 100 and 140 %, light and dark', async () => {
    for (const textScale of [1, 1.4]) {
      const page = await freshApp(env, 1320, 860, { files: { 'settings.json': JSON.stringify({ textScale }) } });
      const row = page.locator('nav.tree .toprow');
      for (const width of [720, 1000, 1320]) {
        await page.setViewportSize({ width, height: 760 });
        await row.waitFor();
        for (const theme of THEMES) {
          await useTheme(page, theme);
          const where = `${width} px, text ${textScale * 100}%, ${theme}`;
          const top = await row.getByRole('button', { name: '최상위' }).evaluate((el) => {
            const name = el.querySelector('.name');
            return { text: name.textContent, cut: name.scrollWidth > name.clientWidth + 0.5 };
          });
          assert.deepEqual(top, { text: '최상위', cut: false }, where);
          // The emoji as drawn, not its box: a larger text widens it past a fixed box.
          const tight = await page.locator('nav.tree .emoji').evaluateAll((marks) =>
            marks.flatMap((mark) => {
              const glyph = document.createRange();
              glyph.selectNodeContents(mark);
              const gap = mark.nextElementSibling.getBoundingClientRect().left - glyph.getBoundingClientRect().right;
              return gap < 6 ? [`${mark.nextElementSibling.textContent}: ${gap.toFixed(1)} px`] : [];
            }),
          );
          assert.deepEqual(tight, [], `${where}: icons touching their names`);
          assert.deepEqual(await viewFaults(page, 'nav.tree'), [], where);
          await screenshot(page, `layout-left-top-${width}-${textScale * 100}-${theme}`);
        }
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("fits the brand again whenever the text size changes through the settings' control, at every medium width and beyond", async () => {
    const page = await freshApp(env, 1000, 760);
    await page.getByRole('button', { name: '설정', exact: true }).first().click();
    const row = page.locator('main .srow', { hasText: '전체 글자 Zoom Level' });
    const value = row.locator('.val');
    const brand = page.locator('aside.side .brand');
    // What the left column's top shows: the parts drawn, and whether a part is cut.
    const shown = () =>
      brand.evaluate((el) => {
        const cut = [el, ...el.querySelectorAll('.brand-name, .ver, .pages button')].filter((e) => e.getClientRects().length && e.scrollWidth > e.clientWidth + 1);
        return { classes: [...el.classList].filter((c) => ['tight', 'compact', 'short'].includes(c)).join(' '), cut: cut.map((e) => e.textContent.trim()) };
      });
    const settled = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    // Where the side column's width can change: the middle column's floor, the medium range's
    // ends, and a few widths between; each width turns the text up or down once, by the control.
    let big = false;
    for (const width of [720, 760, 800, 900, 960, 1024, 1100, 1179, 1180, 1280]) {
      await page.setViewportSize({ width, height: 760 });
      await settled();
      if (big) await value.click();
      else await row.getByRole('button', { name: '늘리기' }).evaluate((plus) => [...Array(8)].forEach(() => plus.click()));
      big = !big;
      await value.filter({ hasText: big ? '140%' : '100%' }).waitFor();
      await settled();
      const where = `${width} px, text turned ${big ? 'up to 140' : 'down to 100'}%`;
      const now = await shown();
      assert.deepEqual(now.cut, [], `${where}: cut`);
      // What a resize would fit at this text size.
      await page.setViewportSize({ width: width + 1, height: 760 });
      await settled();
      await page.setViewportSize({ width, height: 760 });
      await settled();
      assert.equal(now.classes, (await shown()).classes, `${where}: the fit a resize gives`);
      if (width === 1024) await screenshot(page, `layout-brand-${width}-${big ? 140 : 100}`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps every now-playing tab inside its pane and the window at 360 px and every width from 720 to 1280 px, text 100 and 140 %', async () => {
    const track = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
    const page = await freshApp(env, 1000, 760, { files: { 'queue.json': oneSong(track) } });
    // Every box of a pane ends inside it, unless a strip inside the pane scrolls or clips it.
    const faults = () =>
      page.evaluate(() => {
        const found = [];
        for (const pane of document.querySelectorAll('[data-np] .pane')) {
          const p = pane.getBoundingClientRect();
          if (p.width === 0) continue;
          if (p.left < -0.5 || p.right > innerWidth + 0.5) found.push(`a pane at ${Math.round(p.left)}..${Math.round(p.right)}`);
          const clipped = (el) => {
            for (let a = el.parentElement; a && a !== pane; a = a.parentElement) if (['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(a).overflowX)) return true;
            return false;
          };
          for (const el of pane.querySelectorAll('*')) {
            const b = el.getBoundingClientRect();
            if (b.width === 0 || b.height === 0 || b.right <= p.right + 0.5 || clipped(el)) continue;
            found.push(`${(el.getAttribute('aria-label') || el.textContent.trim() || el.tagName).slice(0, 30)} ends at ${Math.round(b.right)}, its pane at ${Math.round(p.right)}`);
          }
        }
        return found;
      });
    for (const textScale of [1.4, 1]) {
      await page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), textScale);
      // Where the sheet turns wide (900), the medium range's ends and widths between, the column.
      for (const width of [360, 720, 760, 820, 900, 960, 1024, 1100, 1179, 1180, 1280]) {
        await page.setViewportSize({ width, height: width < 720 ? 640 : 760 });
        // The wide layout closes the sheet for its column; a narrower one opens it again.
        if (width < 1180 && !(await page.locator('[data-np="sheet"]').count())) await page.getByRole('button', { name: '지금 재생', exact: true }).first().click();
        await page.locator('[data-np] .pane').first().waitFor();
        for (const tab of ['AI', '댓글', '팩트']) {
          await page.locator('[data-np] .pane').first().getByRole('tab', { name: new RegExp(`^${tab}`) }).click();
          await page.locator('[data-np] .pane').first().getByRole('tab', { name: new RegExp(`^${tab}`) }).and(page.locator('.on')).waitFor();
          const where = `${tab} at ${width} px, text ${textScale * 100}%`;
          assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), `${+(16 * textScale).toFixed(2)}px`, where);
          assert.deepEqual(await faults(), [], where);
          if (width === 1024) await screenshot(page, `layout-np-tabs-${tab}-${width}-${textScale * 100}`);
        }
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sizes every form control by the whole-interface text size, on the library and settings pages at 360 and 1320 px', async () => {
    const page = await freshApp(env, 360, 640);
    // Each control's font size at 100 % and at 140 %: the second is 1.4 times the first.
    const sizes = (selector) =>
      page.evaluate((sel) => {
        const out = [];
        for (const el of document.querySelectorAll(sel)) {
          if (el.getBoundingClientRect().width === 0) continue;
          const name = el.getAttribute('aria-label') || el.textContent.trim() || el.getAttribute('placeholder') || el.tagName;
          out.push({ name: name.slice(0, 30), size: parseFloat(getComputedStyle(el).fontSize) });
        }
        return out;
      }, selector);
    const controls = 'main button, main input, main select, main textarea';
    for (const width of [360, 1320]) {
      await page.setViewportSize({ width, height: width < 720 ? 640 : 860 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (const tab of ['라이브러리', '설정']) {
        // The phone's tab bar; on a desktop the middle column's strip and the bar's settings button.
        if (width < 720) await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: tab, exact: true }).click();
        else if (tab === '설정') await page.locator('.playerbar').getByRole('button', { name: '설정', exact: true }).click();
        else await page.locator('main .strip').getByRole('button', { name: tab, exact: true }).click();
        await (tab === '설정' ? page.getByRole('radiogroup', { name: '색상 테마' }) : page.locator('main .search input')).waitFor();
        const where = `${tab} at ${width} px`;
        await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
        const plain = await sizes(controls);
        await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
        const large = await sizes(controls);
        assert.ok(plain.length > 3 && large.length === plain.length, `${where}: ${plain.length} controls, then ${large.length}`);
        const stuck = plain.flatMap((c, i) => (Math.abs(large[i].size - c.size * 1.4) > 0.1 ? [`${c.name}: ${c.size} → ${large[i].size} px`] : []));
        assert.deepEqual(stuck, [], where);
        await screenshot(page, `layout-controls-${tab === '설정' ? 'settings' : 'library'}-${width}-140`);
      }
    }
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("draws the sync row with its folder, GitHub and relay blocks whole, light and dark", async () => {
    // A root that cannot be made, a hub without a token and a relay nobody answers: every block
    // shows its field, its buttons and a failure line.
    const page = await freshApp(env, 360, 640, {
      files: {
        'settings.json': JSON.stringify({
          textScale: 1.4,
          tavroRoot: '/proc/kvl-no-such-root/한국어 폴더 이름이 아주 긴 동기화 폴더',
          hub: { on: true, owner: 'someone-with-a-long-name', repo: 'kinvale-library-sync-repository', branch: 'main', dir: 'sync' },
          relay: { url: 'http://127.0.0.1:9/relay/with/a/long/path' },
        }),
      },
    });
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
    const settings = page.locator('main');
    const row = settings.getByRole('button', { name: /^동기화/ }).first();
    await row.scrollIntoViewIfNeeded();
    await row.click();
    for (const theme of THEMES) {
      await useTheme(page, theme);
      // The open row is taller than the window: a picture every half screen down it.
      await row.evaluate((el) => el.scrollIntoView({ block: 'start' }));
      for (let shot = 0; shot < 5; shot++) {
        await screenshot(page, `layout-settings-sync-360-140-${theme}-${shot}`);
        await page.mouse.move(180, 300);
        await page.mouse.wheel(0, 320);
        await page.waitForTimeout(150);
      }
      assert.deepEqual(await viewFaults(page, 'main'), [], theme);
    }
    await page.close();
  });

  it('draws the facts tab with translated items whole, light and dark', async () => {
    const track = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
    const page = await freshApp(env, 360, 640, {
      files: {
        'queue.json': oneSong(track),
        'settings.json': JSON.stringify({ transServices: ['google'], transView: 'both', transSingle: true }),
      },
      endpoints: { ...factsEndpoints(facts.url), 'google-translate': translator.url },
    });
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    await page.getByRole('tab', { name: /팩트/ }).first().click();
    const tab = page.locator('[data-facts-tab]');
    await tab.locator('li .trans').first().waitFor({ timeout: 20_000 });
    await tab.locator('li').first().scrollIntoViewIfNeeded();
    for (const theme of THEMES) {
      await useTheme(page, theme);
      await screenshot(page, `layout-facts-360-140-${theme}`);
      assert.deepEqual(await viewFaults(page, '[data-facts-tab]'), [], theme);
    }
    await page.close();
  });

  it("draws the sheet's stage, statistics and facts whole, also in treadmill mode, light and dark", async () => {
    // The watch page gives views, likes and a date; the video is collapsed.
    const track = { key: 'k1', videoId: 'kvlVideo001', title: 'The Quiet Hours - Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색: The Quiet Hours Harbor Lights' } };
    const page = await freshApp(env, 360, 640, {
      files: {
        'queue.json': oneSong(track, '검색: The Quiet Hours Harbor Lights'),
        'settings.json': JSON.stringify({ npVideoH: { sheet: 0 }, transView: 'orig', textScale: 1.4 }),
      },
      endpoints: { youtube: youtube.url, ...factsEndpoints(facts.url) },
    });
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    const sheet = page.locator('.np-sheet');
    await sheet.locator('.stats').waitFor({ timeout: 20_000 });
    await sheet.getByRole('tab', { name: /팩트/ }).first().click();
    // The artist's angle, the last tab: its encyclopedia sections carry the source names.
    await sheet.locator('[data-facts-tab] .cands .cand').last().click();
    await sheet.locator('[data-facts-tab] .sec .fold b', { hasText: 'Wikipedia' }).first().waitFor({ timeout: 20_000 });
    for (const treadmill of [false, true]) {
      if (treadmill) {
        await sheet.getByRole('button', { name: '런닝머신 모드' }).click();
        await sheet.locator('[data-treadmill-bar]').waitFor();
        await sheet.getByRole('tab', { name: /팩트/ }).first().click();
        await page.getByRole('status').locator('.toast').waitFor({ state: 'detached', timeout: 30_000 });
      }
      for (const theme of THEMES) {
        await useTheme(page, theme);
        const where = `${treadmill ? 'treadmill' : 'sheet'}, ${theme}`;
        assert.deepEqual(await viewFaults(page, '.np-sheet'), [], where);
        // The statistics keep each item whole: "👍" stays with its count.
        const split = await sheet.locator('.stats .part').evaluateAll((parts) =>
          parts.filter((p) => new Set([...p.getClientRects()].map((r) => Math.round(r.top))).size > 1).map((p) => p.textContent),
        );
        assert.deepEqual(split, [], `${where}: statistics broken over lines`);
        // The pill of a collapsed video lies over nothing.
        const pill = sheet.getByRole('button', { name: '영상 보기' });
        if (!treadmill) {
          const p = await pill.evaluate((el) => el.getBoundingClientRect().toJSON());
          const others = await sheet.locator('.nowline, .titles, .ctl').evaluateAll((els) => els.map((el) => ({ text: el.textContent.trim().slice(0, 30), ...el.getBoundingClientRect().toJSON() })));
          for (const o of others) assert.ok(!overlaps(p, o), `${where}: "영상 보기" lies over "${o.text}"`);
        }
        await screenshot(page, `layout-np-stage-360-140-${treadmill ? 'treadmill' : 'sheet'}-${theme}`);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
