// Now-playing metadata in Chromium: a full-album video whose description holds chapters plays
// through the player stand-in; the window title follows each chapter's song, and the album art
// of each song is asked of the fake art services once, never per time tick.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import {
  launchBrowser,
  openApp,
  playerFrame,
  screenshot,
  startFakeServices,
  startFakeYouTube,
  startHarness,
  until,
} from './lib/index.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('now-playing metadata', () => {
  let fake;
  let services;
  let harness;
  let browser;
  let page;

  const stub = async (fn, arg) => (await playerFrame(page)).evaluate(fn, arg);
  const title = () => page.evaluate(() => document.title);
  // The terms of the iTunes album searches, in order.
  const albumSearches = async () =>
    (await services.requests('itunes'))
      .filter((r) => r.path === '/search' && r.query.includes('entity=album'))
      .map((r) => new URLSearchParams(r.query.replace(/\+/g, '%2B')).get('term'));

  before(async () => {
    fake = await startFakeYouTube();
    services = await startFakeServices();
    harness = await startHarness({
      data: { 'library.jsonl': '' },
      endpoints: { youtube: fake.url, ytembed: fake.url, ytimg: fake.url, ...services.endpoints },
    });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    await page.setViewportSize({ width: 1100, height: 820 });
    await page.getByRole('heading', { name: '라이브러리' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    services?.stop();
    fake?.stop();
  });

  it('follows the chapters in the window title and asks art once per song', async () => {
    await page.getByRole('button', { name: '찾기' }).first().click();
    const box = page.locator('input[type="search"][placeholder^="재생목록·영상 검색"]');
    await box.fill('https://www.youtube.com/watch?v=kvlAlbum001');
    await box.press('Enter');
    await page.locator('.entry[data-key="kvlAlbum001"] button.thumb[title="재생"]').click();
    await until('the load', async () =>
      (await stub(() => window.__ytStub.named('loadVideoById'))).some((c) => c[1].videoId === 'kvlAlbum001'),
    );
    await stub(() => {
      window.__ytStub.setDuration(640);
      window.__ytStub.state(1);
    });

    const songs = ['Morning Light', 'Harbour Lights', 'Northern Road'];
    for (const [i, at] of [0, 205, 430].entries()) {
      await stub((t) => window.__ytStub.setTime(t), at);
      const want = `The Kinvale Band — ${songs[i]} — `;
      await until(`"${want}" in the window title`, async () => (await title()).startsWith(want)).catch(async (e) => {
        throw new Error(`${e.message}; the title: ${await title()}`);
      });
      // Let the player report the same position a few more times.
      await pause(1200);
    }
    // Four seconds into the chapter, still the same song.
    await stub(() => window.__ytStub.setTime(434));
    await pause(800);
    assert.ok((await title()).startsWith('The Kinvale Band — Northern Road — '));

    const terms = await albumSearches();
    for (const song of songs) {
      assert.equal(terms.filter((t) => t === `The Kinvale Band ${song}`).length, 1, `${song} in ${JSON.stringify(terms)}`);
    }
    assert.equal(new Set(terms).size, terms.length, JSON.stringify(terms));
    await screenshot(page, 'now-playing-chapters');
  });

  it('hands album art through the bridge as the exact picture bytes', async () => {
    const itunes = services.endpoints.itunes;
    const answer = await (await fetch(`${itunes}/search?term=The%20Kinvale%20Band%20Morning%20Light&entity=album&limit=8`)).json();
    const picture = answer.results[0].artworkUrl100.replace('100x100bb', '1000x1000bb');
    const expected = [...new Uint8Array(await (await fetch(picture)).arrayBuffer())];

    const got = await page.evaluate(async () => {
      const bytes = await window.__KVL__.invoke('album_art', {
        artist: 'The Kinvale Band',
        title: 'Morning Light',
        size: 1000,
        order: ['itunes'],
      });
      const url = URL.createObjectURL(new Blob([bytes]));
      const back = [...new Uint8Array(await (await fetch(url)).arrayBuffer())];
      URL.revokeObjectURL(url);
      return { url, back };
    });
    assert.match(got.url, /^blob:/);
    assert.ok(expected.length > 4);
    assert.deepEqual(got.back, expected);
    assert.deepEqual(page.errors, []);
  });
});
