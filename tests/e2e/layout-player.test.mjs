// The player's own rows measured where they get tight, light and dark: the player bar's three
// zones across every medium width, with every control reachable by a click.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot } from './lib/index.mjs';
import { freshApp, layoutEnv, SIZES, THEMES, useTheme, zoneFaults } from './lib/layout.mjs';

const TRACK = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights (Official Music Video)', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };

// A queue of `count` entries of the same song, the first one current.
function queueFile(count = 2) {
  const tracks = Array.from({ length: count }, (_, i) => ({ ...TRACK, key: `k${i + 1}` }));
  return JSON.stringify({ tracks, order: tracks.map((_, i) => i), pos: 0, queued: 0, title: '내 재생목록', time: 0, duration: 0 });
}

describe('player layout', () => {
  let env;

  before(async () => {
    env = await layoutEnv();
  });

  after(async () => {
    await env?.close();
  });

  it("keeps the player bar's zones apart and every control clickable at every medium width, light and dark", async () => {
    const page = await freshApp(env, 1000, 760, { files: { 'queue.json': queueFile() } });
    await page.locator('.playerbar .centre').waitFor();
    const zones = ['.playerbar .now', '.playerbar .centre', '.playerbar .right'];
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const width of [720, 800, 900, 1000, 1100, 1179]) {
        await page.setViewportSize({ width, height: 760 });
        assert.deepEqual(await zoneFaults(page, zones), [], `player bar at ${width} px, ${theme}`);
        await screenshot(page, `layout-playerbar-${width}-${theme}`);
      }
    }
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
});
