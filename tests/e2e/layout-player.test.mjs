// The player's own rows measured where they get tight, light and dark: the player bar's three
// zones across every medium width at text 100 and 140 %, with every control reachable by a click;
// menus near the edge; the view-mode button beside tabs that carry every badge; the treadmill bar
// and the current lyric line on a phone.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './lib/index.mjs';
import { assertWhole, buttonBoxes, freshApp, layoutEnv, overlaps, SIZES, THEMES, useTheme, viewFaults, zoneFaults } from './lib/layout.mjs';

const TRACK = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights (Official Music Video)', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };

// A queue of `count` entries of the same song, the first one current.
function queueFile(count = 2) {
  const tracks = Array.from({ length: count }, (_, i) => ({ ...TRACK, key: `k${i + 1}` }));
  return JSON.stringify({ tracks, order: tracks.map((_, i) => i), pos: 0, queued: 0, title: '내 재생목록', time: 0, duration: 0 });
}

// Synced lyrics of sixty long lines, three seconds apart, for any song asked.
const LYRICS = Array.from({ length: 60 }, (_, k) => {
  const at = k * 3;
  return `[${String(Math.floor(at / 60)).padStart(2, '0')}:${String(at % 60).padStart(2, '0')}.00]Line ${k + 1} of the harbor song, long enough to wrap`;
}).join('\n');

function fakeLrclib() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(req.url.startsWith('/api/search') ? [] : { plainLyrics: null, syncedLyrics: LYRICS }));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}

describe('player layout', () => {
  let env;
  let lrclib;

  before(async () => {
    env = await layoutEnv();
    lrclib = await fakeLrclib();
  });

  after(async () => {
    await env?.close();
    lrclib?.close();
  });

  it("keeps the player bar's zones apart and every control clickable at every medium width, light and dark", async () => {
    const page = await freshApp(env, 1000, 760, { files: { 'queue.json': queueFile() } });
    await page.locator('.playerbar .centre').waitFor();
    const zones = ['.playerbar .now', '.playerbar .centre', '.playerbar .right'];
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const width of [720, 800, 900, 1000, 1100, 1179]) {
        await page.setViewportSize({ width, height: 760 });
        for (const textScale of [1, 1.4]) {
          await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
          assert.deepEqual(await zoneFaults(page, zones), [], `player bar at ${width} px, ${theme}, text ${textScale * 100}%`);
          await screenshot(page, `layout-playerbar-${width}-${theme}-${textScale * 100}`);
        }
      }
    }
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
    // A click on repeat's right half reaches repeat, not the mute button beside it.
    await page.setViewportSize({ width: 1000, height: 760 });
    const repeat = page.locator('.playerbar .transport button').last();
    const box = await repeat.boundingBox();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
    await page.getByRole('button', { name: '전체 반복' }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opens the bar's menus near the right edge 8 px inside the window, light and dark", async () => {
    const page = await freshApp(env, 1320, 860, { files: { 'queue.json': queueFile() } });
    await page.locator('.playerbar .centre').waitFor();
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const size of SIZES.filter((s) => s.width >= 720)) {
        await page.setViewportSize({ width: size.width, height: size.height });
        for (const name of ['보이는 칸 고르기', '사용 중인 AI · 번역 서비스']) {
          // The far right of the button, where the menu has least room.
          const button = page.locator('.playerbar').getByRole('button', { name, exact: true });
          const b = await button.boundingBox();
          await page.mouse.click(b.x + b.width - 2, b.y + b.height / 2);
          const menu = page.getByRole('menu');
          await menu.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
          const box = await menu.evaluate((el) => el.getBoundingClientRect().toJSON());
          const where = `${name} at ${size.width} px, ${theme}`;
          assert.ok(box.right <= size.width - 8 + 0.01 && box.left >= 8 - 0.01, `${where}: ${box.left}..${box.right}`);
          assert.ok(box.bottom <= size.height - 8 + 0.01 && box.top >= 8 - 0.01, `${where}: ${box.top}..${box.bottom}`);
          await screenshot(page, `layout-menu-edge-${size.name}-${theme}-${name === '보이는 칸 고르기' ? 'columns' : 'services'}`);
          await page.keyboard.press('Escape');
          await menu.waitFor({ state: 'detached' });
        }
      }
    }
    await page.close();
  });

  it('keeps the view-mode button "A가" in sight beside tabs that carry every badge, light and dark', async () => {
    // Seven entries: the queue tab counts the six after the current one.
    const page = await freshApp(env, 1320, 860, { files: { 'queue.json': queueFile(7) } });
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const size of SIZES) {
        await page.setViewportSize({ width: size.width, height: size.height });
        // The layout follows the new width a frame later: count the panes of the new layout.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        if (size.width < 1180 && !(await page.locator('.pane').count())) {
          await page.getByRole('button', { name: size.width < 720 ? '지금 재생 열기' : '지금 재생', exact: true }).click();
        }
        const pane = page.locator('.pane').first();
        // A reading tab carries the button; a click on the tab already shown opens its menu.
        const lyrics = pane.getByRole('tab', { name: /가사/ });
        if ((await lyrics.getAttribute('aria-selected')) !== 'true') await lyrics.click();
        await pane.getByRole('tab', { name: /대기열\s*6/ }).waitFor();
        // Every other badge a tab can carry: a translation failure mark on each tab.
        await page.evaluate(() => {
          for (const tab of document.querySelectorAll('.pane [role="tab"]')) {
            if (tab.querySelector('[data-test-badge]')) continue;
            tab.insertAdjacentHTML('beforeend', '<span class="badge fail" data-test-badge>!</span>');
          }
        });
        const where = `${size.width} px, ${theme}`;
        const faults = await page.evaluate(() => {
          const out = [];
          for (const pane of document.querySelectorAll('.pane')) {
            const mode = pane.querySelector('.tabs .mode');
            if (!mode) {
              out.push('no view-mode button');
              continue;
            }
            const b = mode.getBoundingClientRect();
            const row = pane.querySelector('.tabs').getBoundingClientRect();
            if (b.width === 0 || b.left < row.left - 0.5 || b.right > row.right + 0.5 || b.right > innerWidth + 0.5) out.push(`${mode.textContent.trim()} at ${b.left}..${b.right} outside ${row.left}..${row.right}`);
            const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
            if (hit !== mode && !mode.contains(hit)) out.push(`${mode.textContent.trim()}: covered by ${hit?.textContent?.trim().slice(0, 20)}`);
            // The tabs that do not fit scroll sideways, and the faded edge shows it.
            const strip = pane.querySelector('.tabs .strip') ?? pane.querySelector('.tabs');
            if (strip.scrollWidth > strip.clientWidth + 1 && !strip.classList.contains('hs-r') && !strip.classList.contains('hs-l')) out.push('the tabs overflow without a faded edge');
          }
          return out;
        });
        assert.deepEqual(faults, [], where);
        await screenshot(page, `layout-np-tabs-badges-${size.name}-${theme}`);
        // It still takes its click: both → translation only.
        const mode = pane.locator('.tabs .mode');
        const before = (await mode.textContent()).trim();
        await mode.click();
        assert.notEqual((await mode.textContent()).trim(), before, where);
        if (size.width < 720) await page.keyboard.press('Escape');
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("fits the treadmill bar at 360 px, text 100 and 140 %, and keeps the current lyric line above it, light and dark", async () => {
    // Resumed a minute in: line 21 is current.
    const queue = JSON.stringify({ ...JSON.parse(queueFile()), time: 61, duration: 180 });
    for (const textScale of [1, 1.4]) {
      const settings = JSON.stringify({ textScale });
      const page = await freshApp(env, 360, 640, { files: { 'queue.json': queue, 'settings.json': settings }, endpoints: { lrclib: lrclib.url } });
      await page.getByRole('button', { name: '지금 재생 열기' }).click();
      const sheet = page.locator('.np-sheet');
      await sheet.getByRole('button', { name: '런닝머신 모드' }).click();
      const bar = sheet.locator('[data-treadmill-bar]');
      await bar.waitFor();
      await sheet.locator('[data-line].current').waitFor();
      // The greeting toast sits over the bar for a moment; the lyrics glide to their place.
      await page.getByRole('status').locator('.toast').waitFor({ state: 'detached', timeout: 10_000 });
      await page.waitForTimeout(1000);
      for (const theme of THEMES) {
        await useTheme(page, theme);
        const where = `treadmill at 360 px, ${theme}, text ${textScale * 100}%`;
        assert.deepEqual(await viewFaults(page, '[data-treadmill-bar]'), [], where);
        const boxes = await buttonBoxes(page, '[data-treadmill-bar] button');
        assert.equal(boxes.length, 11, where);
        assertWhole(boxes, where);
        const parts = await bar.evaluate((el) => {
          const box = (n) => n.getBoundingClientRect().toJSON();
          return { track: box(el.querySelector('.track')), runner: box(el.querySelector('.runner')), times: [...el.querySelectorAll('.t')].map(box), bar: box(el) };
        });
        assert.ok(parts.track.width >= 96, `${where}: the track is ${parts.track.width} px`);
        for (const t of parts.times) assert.ok(!overlaps(parts.runner, t), `${where}: the runner covers a time`);
        const line = await sheet.locator('[data-line].current').evaluate((el) => {
          const b = el.getBoundingClientRect();
          const list = el.parentElement.getBoundingClientRect();
          return { top: b.top, bottom: b.bottom, listTop: list.top };
        });
        assert.ok(line.bottom <= parts.bar.top + 0.5 && line.top >= line.listTop - 0.5, `${where}: the current line ${line.top}..${line.bottom}, the bar from ${parts.bar.top}`);
        await screenshot(page, `layout-treadmill-360-${textScale * 100}-${theme}`);
      }
      // The off button at the end of the row still takes its click.
      await bar.getByRole('button', { name: '런닝머신 모드 끄기' }).click();
      await bar.waitFor({ state: 'detached' });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
