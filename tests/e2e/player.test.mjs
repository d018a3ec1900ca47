// The playback road in Chromium: the interface served by kvl-harness, the player page from the
// loopback player server, and the fake YouTube's player API stand-in inside that frame.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, playerFrame, screenshot, startFakeYouTube, startHarness, until } from './lib/index.mjs';

describe('playback through the loopback player page', () => {
  let fake;
  let harness;
  let browser;
  let page;
  const requests = [];
  let frameNavigations = 0;

  const stub = async (fn, arg) => (await playerFrame(page)).evaluate(fn, arg);
  const calls = (name) => stub((n) => window.__ytStub.named(n), name);
  const loadedIds = async () => (await calls('loadVideoById')).map((c) => c[1].videoId);

  before(async () => {
    fake = await startFakeYouTube();
    harness = await startHarness({ data: { 'library.jsonl': '' }, endpoints: { youtube: fake.url, ytembed: fake.url, ytimg: fake.url } });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url, {
      beforeLoad: (p) => {
        p.on('request', (r) => requests.push(r.url()));
        p.on('framenavigated', (f) => f.parentFrame() === p.mainFrame() && frameNavigations++);
      },
    });
    await page.setViewportSize({ width: 1100, height: 820 });
    await page.getByRole('heading', { name: '라이브러리' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  it('loads the player page from the loopback server into one frame without the bridge', async () => {
    const frame = await playerFrame(page);
    assert.equal(await page.locator('iframe[title="YouTube player"]').count(), 1);
    assert.equal(await page.locator('iframe[title="YouTube player"]').getAttribute('allow'), 'autoplay; encrypted-media; picture-in-picture; fullscreen');
    assert.equal(await frame.evaluate(() => typeof window.__KVL__), 'undefined');
    assert.equal(await frame.evaluate(() => { try { return typeof window.parent.__KVL__; } catch { return 'blocked'; } }), 'blocked');
    // The page handed its own origin to the player.
    const vars = await frame.evaluate(() => window.__ytStub.player().opts.playerVars);
    assert.match(vars.origin, /^http:\/\/localhost:\d+$/);
    assert.equal(vars.widget_referrer, vars.origin);
  });

  it('plays a search result and takes Space, the arrows and Mod+Up/Down', async () => {
    await page.getByRole('button', { name: '찾기' }).first().click();
    const box = page.locator('input[type="search"][placeholder^="재생목록·영상 검색"]');
    await box.fill('Road songs');
    await box.press('Enter');
    await page.locator('.entry[data-key="kvlVideo001"] button.thumb[title="재생"]').click();
    await until('the load of kvlVideo001', async () => (await loadedIds()).includes('kvlVideo001'));
    await stub(() => window.__ytStub.state(1));
    await page.evaluate(() => document.activeElement?.blur());
    await page.locator('body').press('Space');
    await until('a pause', async () => (await calls('pauseVideo')).length === 1);
    await stub(() => window.__ytStub.state(2));
    await page.locator('body').press('Space');
    await until('a play', async () => (await calls('playVideo')).length === 1);
    await stub(() => window.__ytStub.state(1));
    await page.locator('body').press('ArrowRight');
    await until('a seek', async () => (await calls('seekTo')).length === 1);
    assert.deepEqual((await calls('seekTo'))[0].slice(1), [5, true]);
    const before = (await calls('setVolume')).length;
    await page.locator('body').press('Control+ArrowUp');
    await page.locator('body').press('Control+ArrowDown');
    await page.locator('body').press('Control+ArrowDown');
    await until('three volume steps', async () => (await calls('setVolume')).length >= before + 3);
    assert.deepEqual((await calls('setVolume')).slice(before).map((c) => c[1]), [85, 80, 75]);
  });

  it('skips a blocked video after 2.5 s for each of the embed error codes', async () => {
    await page.locator('.entry[data-key="PLkvlRoadTrip01"]').getByRole('button', { name: '재생', exact: true }).click();
    await until('the playlist', async () => (await loadedIds()).at(-1) === 'kvlVideo011');
    for (const [i, code] of [2, 5, 100, 101, 150].entries()) {
      const before = (await loadedIds()).length;
      const firedAt = Date.now();
      await stub((c) => window.__ytStub.error(c), code);
      const ids = await until(`the skip after error ${code}`, async () => {
        const now = await loadedIds();
        return now.length > before ? now : null;
      });
      const waited = Date.now() - firedAt;
      assert.equal(ids.at(-1), `kvlVideo01${i + 2}`, `after error ${code}`);
      // Never before its 2.5 s; how much later is the machine's load, not the program's.
      assert.ok(waited >= 2400, `skipped ${waited} ms after error ${code}`);
    }
  });

  it('made the frame once and navigated it once over all those tracks, all on loopback', async () => {
    assert.equal(frameNavigations, 1);
    assert.equal(requests.filter((u) => /\/player(\?|$)/.test(u)).length, 1);
    const outside = requests.filter((u) => !/^(https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?\/|data:|blob:)/.test(u));
    assert.deepEqual(outside, []);
    assert.equal(await page.locator('iframe[title="YouTube player"]').count(), 1);
    await screenshot(page, 'player-playlist');
  });

  it('restores the queue and the position after a reload', async () => {
    await stub(() => {
      window.__ytStub.setTime(42.6);
      window.__ytStub.setDuration(300);
      window.__ytStub.state(1);
    });
    // Saved while playing once the last write is 10 s old.
    const saved = await until(
      'queue.json at the playing position',
      async () => {
        const q = JSON.parse(await readFile(join(harness.dataDir, 'queue.json'), 'utf8').catch(() => '{}'));
        return q.time >= 42 && q.tracks[q.order[q.pos]].videoId === 'kvlVideo016' ? q : null;
      },
      40_000,
    );
    assert.equal(saved.tracks.length, 7);
    await page.reload();
    await page.waitForFunction(() => window.__KVL__ !== undefined);
    const cued = await until('the cued track', async () => (await calls('cueVideoById'))[0]);
    assert.deepEqual(cued[1], { videoId: 'kvlVideo016', startSeconds: 42 });
    assert.deepEqual(await loadedIds(), []);
    assert.deepEqual(page.errors, []);
  });

  it('plays a playlist saved in the library and notes it among the recent ones', async () => {
    await page.getByRole('button', { name: '찾기' }).first().click();
    const box = page.locator('input[type="search"][placeholder^="재생목록·영상 검색"]');
    await box.fill('Road songs');
    await box.press('Enter');
    await page.locator('.entry[data-key="PLkvlRoadTrip01"] button.save').click();
    await page.getByRole('button', { name: '라이브러리' }).first().click();
    const row = page.locator('[role="option"]', { hasText: 'Road Trip Mix' });
    await row.getByRole('button', { name: '재생' }).click();
    await until('the first entry of the library playlist', async () => (await loadedIds()).at(-1) === 'kvlVideo011');
    const recents = await until('recents.json', async () => {
      const list = JSON.parse(await readFile(join(harness.dataDir, 'recents.json'), 'utf8').catch(() => '[]'));
      return list.length ? list : null;
    });
    assert.deepEqual(recents.map((r) => [r.kind, r.key, r.name]), [['playlist', 'PLkvlRoadTrip01', 'Road Trip Mix']]);
    assert.deepEqual(page.errors, []);
  });
});
