// The player's own rows measured where they get tight, light and dark: the player bar's three
// zones across every medium width at text 100 and 140 %, with every control reachable by a click;
// the volume reachable at every width and in the sheet; menus near the edge and placed by their
// size; the view-mode button beside tabs that carry every badge; the middle column's strip; the
// video-height grip of a tablet sheet; the treadmill bar and the current lyric line on a phone.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from './lib/cases.mjs';
import { screenshot, waitForJson } from './lib/index.mjs';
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
    // The layout follows the new width a frame later: measure the button where it then rests.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const repeat = page.locator('.playerbar .transport button').last();
    const box = await repeat.boundingBox();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
    await page.getByRole('button', { name: '전체 반복' }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("keeps the bar's title to the lines that fit, its channel line inside the window and the text-size steps in place, at every medium width and at 360 px, text 100 and 140 %", async () => {
    const page = await freshApp(env, 1000, 760, { files: { 'queue.json': queueFile() } });
    await page.locator('.playerbar .centre').waitFor();
    const setScale = (scale) => page.evaluate((v) => document.documentElement.style.setProperty('--scale', String(v)), scale);
    // After a frame or two the layout, and the bar's choice of one or two title lines, has followed.
    const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const metaFaults = (bar) =>
      page.evaluate((sel) => {
        const barBox = document.querySelector(sel)?.getBoundingClientRect();
        const [title, sub] = ['.title', '.sub'].map((c) => document.querySelector(`${sel} ${c}`));
        if (!barBox || !title || !sub || sub.getBoundingClientRect().width === 0) return barBox ? [] : ['no bar'];
        const [t, s] = [title.getBoundingClientRect(), sub.getBoundingClientRect()];
        const faults = [];
        if (s.bottom > barBox.bottom + 0.5 || s.bottom > innerHeight + 0.5) faults.push(`the channel line ends at ${s.bottom}, the bar at ${barBox.bottom}`);
        if (t.top < barBox.top - 0.5) faults.push(`the title starts at ${t.top}, above the bar at ${barBox.top}`);
        if (t.bottom > s.top + 0.5) faults.push('the title runs into the channel line');
        return faults;
      }, bar);
    const faults = [];
    for (const textScale of [1, 1.4]) {
      await setScale(textScale);
      for (let width = 720; width <= 1179; width++) {
        await page.setViewportSize({ width, height: 760 });
        await settled();
        for (const f of await metaFaults('.playerbar')) faults.push(`${width} px, text ${textScale * 100}%: ${f}`);
      }
      await page.setViewportSize({ width: 360, height: 640 });
      await settled();
      for (const f of await metaFaults('.mini')) faults.push(`360 px, text ${textScale * 100}%: ${f}`);
      await screenshot(page, `layout-playerbar-meta-360-${textScale * 100}`);
    }
    assert.deepEqual(faults, []);

    // The "−" of the text size stays where it was as the percentage changes, so presses repeat.
    const moved = [];
    for (const width of [1001, 1090, 1179, 1180, 1320, 1920]) {
      await page.setViewportSize({ width, height: 760 });
      const spots = [];
      for (const textScale of [0.8, 1, 1.05, 1.25, 1.4]) {
        await setScale(textScale);
        await settled();
        spots.push(Math.round((await page.locator('.playerbar .size .step').first().boundingBox()).x));
      }
      if (new Set(spots).size > 1) moved.push(`${width} px: ${spots.join(', ')}`);
    }
    assert.deepEqual(moved, [], 'the text-size "−" moved');
    // Pressed where it first was, it goes on lowering the size.
    await setScale(1.4);
    await page.setViewportSize({ width: 1179, height: 760 });
    await settled();
    const minus = await page.locator('.playerbar .size .step').first().boundingBox();
    const scale = () => page.evaluate(() => Number(getComputedStyle(document.documentElement).getPropertyValue('--scale')));
    for (let press = 0; press < 3; press++) {
      const was = await scale();
      await page.mouse.click(minus.x + minus.width / 2, minus.y + minus.height / 2);
      await page.waitForFunction((w) => Number(getComputedStyle(document.documentElement).getPropertyValue('--scale')) < w, was);
    }
    await setScale(1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sets the volume from the bar at 720, 860, 1000 and 1180 px and from the sheet at 360 and 860 px, light and dark', async () => {
    const page = await freshApp(env, 1000, 760, { files: { 'queue.json': queueFile() } });
    const data = env.dataDirs.at(-1);
    await page.locator('.playerbar .centre').waitFor();
    const places = [
      { width: 720, sheet: false },
      { width: 860, sheet: false },
      { width: 1000, sheet: false },
      { width: 1180, sheet: false },
      { width: 860, sheet: true },
      { width: 360, sheet: true },
    ];
    let level = 5;
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const { width, sheet } of places) {
        await page.setViewportSize({ width, height: width < 720 ? 640 : 760 });
        // The layout follows the new width a frame later.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const where = `${sheet ? 'sheet' : 'bar'} at ${width} px, ${theme}`;
        let scope = page.locator('.playerbar');
        if (sheet) {
          await page.getByRole('button', { name: width < 720 ? '지금 재생 열기' : '지금 재생', exact: true }).click();
          scope = page.locator('.np-sheet');
          await scope.locator('.stage').waitFor();
        }
        // The range in the row itself, or in the panel its volume button opens.
        let range = scope.getByRole('slider', { name: '볼륨', exact: true });
        if (!(await range.isVisible())) {
          const button = scope.getByRole('button', { name: '볼륨', exact: true });
          assert.equal(await button.count(), 1, `${where}: neither a volume range nor a button that opens one`);
          await button.click();
          range = page.getByRole('dialog', { name: '볼륨' }).getByRole('slider', { name: '볼륨', exact: true });
        }
        const faults = await range.evaluate((el) => {
          const b = el.getBoundingClientRect();
          const out = [];
          if (b.width < 60 || b.left < -0.5 || b.right > innerWidth + 0.5 || b.top < -0.5 || b.bottom > innerHeight + 0.5) out.push(`the range at ${b.left}..${b.right} × ${b.top}..${b.bottom}`);
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          if (hit !== el) out.push(`the range is covered by ${hit?.textContent?.trim().slice(0, 20) || hit?.tagName}`);
          return out;
        });
        assert.deepEqual(faults, [], where);
        level += 6;
        await range.fill(String(level));
        await waitForJson(data, 'settings.json', (s) => s.volume === level);
        await screenshot(page, `layout-volume-${sheet ? 'sheet' : 'bar'}-${width}-${theme}`);
        await page.keyboard.press('Escape');
        if (sheet) {
          await page.locator('.np-sheet').getByRole('button', { name: '닫기' }).click();
          await page.locator('.np-sheet .stage').waitFor({ state: 'detached' });
        }
        await page.getByRole('dialog', { name: '볼륨' }).waitFor({ state: 'detached' });
      }
    }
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

  it("places the now-playing menus by their final size, 8 px inside, and ends a long title with an ellipsis, text 100 and 140 %", async () => {
    const page = await freshApp(env, 1280, 800, { files: { 'queue.json': queueFile() }, endpoints: { lrclib: lrclib.url } });
    const stage = page.locator('.npcol .stage');
    const menus = [
      // The more menu opens from the column's right end, where a menu drawn at the pointer is squeezed.
      { name: '⋯', target: () => stage.getByRole('button', { name: '더 보기' }), title: true },
      // A click on the tab shown opens its settings menu.
      { name: '가사', target: () => page.locator('.npcol .pane').first().getByRole('tab', { name: /가사/ }), title: false },
    ];
    for (const [width, height] of [[1280, 800], [1320, 860]]) {
      await page.setViewportSize({ width, height });
      for (const textScale of [1, 1.4]) {
        await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
        for (const m of menus) {
          const where = `"${m.name}" at ${width} × ${height}, text ${textScale * 100}%`;
          const b = await m.target().boundingBox();
          const at = { x: b.x + b.width - 2, y: b.y + b.height / 2 };
          await page.mouse.click(at.x, at.y);
          const menu = page.getByRole('menu');
          await menu.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
          const box = await menu.evaluate((el) => el.getBoundingClientRect().toJSON());
          // Where its final size puts it: at the pointer, moved left to stay 8 px inside, and
          // above the pointer only when it does not fit below.
          const left = Math.max(8, Math.min(at.x, width - box.width - 8));
          const top = at.y + box.height > height - 8 ? Math.max(8, at.y - box.height) : at.y;
          assert.ok(Math.abs(box.left - left) < 1 && Math.abs(box.top - top) < 1, `${where}: ${box.width} × ${box.height} at ${box.left}, ${box.top}, not ${left}, ${top}`);
          if (m.title) {
            // The more menu carries the track's title, longer than the menu is wide.
            const title = await menu.locator('.title').evaluate((el) => {
              const range = document.createRange();
              range.selectNodeContents(el);
              const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
              return { lines, cut: el.scrollWidth > el.clientWidth + 1, ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' };
            });
            assert.equal(title.lines, 1, `${where}: the title takes ${title.lines} lines`);
            assert.ok(!title.cut || title.ellipsis, `${where}: the title is cut without an ellipsis`);
          }
          await screenshot(page, `layout-np-menu-${m.title ? 'more' : 'lyrics'}-${width}-${textScale * 100}`);
          await page.keyboard.press('Escape');
          await menu.waitFor({ state: 'detached' });
        }
      }
    }
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps the video-height grip under the video in a tablet sheet at 720 and 860 px, light and dark', async () => {
    const page = await freshApp(env, 860, 760, { files: { 'queue.json': queueFile() } });
    await page.getByRole('button', { name: '지금 재생', exact: true }).click();
    const sheet = page.locator('.np-sheet');
    await sheet.locator('.stage [data-video-slot]').waitFor();
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const width of [720, 860]) {
        await page.setViewportSize({ width, height: 760 });
        const where = `${width} px, ${theme}`;
        const parts = await sheet.locator('.stage').evaluate((stage) => {
          const box = (el) => el.getBoundingClientRect().toJSON();
          return { video: box(stage.querySelector('[data-video-slot]')), grip: box(stage.querySelector('[role="separator"]')) };
        });
        const middle = parts.grip.left + parts.grip.width / 2;
        assert.ok(middle > parts.video.left && middle < parts.video.right, `${where}: the grip at ${parts.grip.left}..${parts.grip.right} beside the video ${parts.video.left}..${parts.video.right}`);
        assert.ok(parts.grip.top >= parts.video.bottom - 4 && parts.grip.top - parts.video.bottom < 12, `${where}: the grip at ${parts.grip.top}, the video ends at ${parts.video.bottom}`);
        await screenshot(page, `layout-sheet-grip-${width}-${theme}`);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("fades the middle column strip's edges wherever its tabs overflow, 1180 to 1280 px, text 100 and 140 %", async () => {
    const page = await freshApp(env, 1280, 800, { files: { 'queue.json': queueFile() } });
    const strip = page.locator('.host.mid .strip');
    await strip.waitFor();
    let overflowed = 0;
    for (const textScale of [1, 1.4]) {
      await page.evaluate((scale) => document.documentElement.style.setProperty('--scale', String(scale)), textScale);
      for (let width = 1180; width <= 1280; width += 20) {
        await page.setViewportSize({ width, height: 800 });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const state = await strip.evaluate((el) => ({ over: el.scrollWidth > el.clientWidth + 1, faded: el.classList.contains('hs-r') || el.classList.contains('hs-l') }));
        if (!state.over) continue;
        overflowed++;
        assert.ok(state.faded, `the strip overflows without a faded edge at ${width} px, text ${textScale * 100}%`);
        await screenshot(page, `layout-mid-strip-${width}-${textScale * 100}`);
      }
    }
    assert.ok(overflowed > 0, 'the strip never overflowed: the check measured nothing');
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1'));
    assert.deepEqual(page.errors, []);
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
      await page.getByRole('status').locator('.toast').waitFor({ state: 'detached', timeout: 30_000 });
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
