// Translation in the window: the lyrics of a playing song and its comments go through the
// interface's engine to the native translate_text and the fake translation services; the tab
// marks the run, and after a restart the lyrics come from "trans-cache.json" without a request.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import {
  launchBrowser,
  openApp,
  playerStub,
  screenshot,
  startFakeService,
  startFakeYouTube,
  startHarness,
  until,
  waitForJson,
} from './lib/index.mjs';

const LYRICS = '[00:05.00]Morning light comes softly\n[00:08.00]\n[00:10.00]Over the hills';

/** LRCLIB with one song; every other lyrics request finds nothing. */
async function startLrclib() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const found = url.pathname === '/api/get' && url.searchParams.get('track_name') === 'Morning Light';
    res.writeHead(found ? 200 : url.pathname === '/api/search' ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(found ? { plainLyrics: null, syncedLyrics: LYRICS } : url.pathname === '/api/search' ? [] : {}));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

/** Passes requests on to `target`, counting them and holding each for `state.delayMs`. */
async function startCountingProxy(target) {
  const state = { count: 0, delayMs: 0, texts: [] };
  const server = createServer(async (req, res) => {
    state.count += 1;
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    state.texts.push(`${decodeURIComponent(req.url)} ${new URLSearchParams(body.toString()).toString()} ${body.toString()}`);
    await new Promise((resolve) => setTimeout(resolve, state.delayMs));
    const to = new URL(req.url, target);
    const forward = httpRequest(to, { method: req.method, headers: { ...req.headers, host: to.host } }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.writeHead(502).end());
    forward.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, state, stop: () => server.close() };
}

const SETTINGS = JSON.stringify({ transServices: ['google'], transSingle: true, lyricsTransView: 'both', transView: 'both' });

describe('translation in the window', () => {
  let youtube;
  let lrclib;
  let translator;
  let proxy;
  let harness;
  let browser;
  let page;
  let dataDir;

  const stub = playerStub(() => page).run;
  const lyricsView = () => page.locator('.npcol [data-lyrics-view]');

  async function open() {
    const art = Object.fromEntries(['itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'lyricsovh'].map((n) => [n, lrclib.url]));
    harness = await startHarness({
      data: dataDir,
      endpoints: { youtube: youtube.url, ytembed: youtube.url, ytimg: youtube.url, lrclib: lrclib.url, 'google-translate': proxy.url, ...art },
    });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    await page.route((url) => url.hostname !== '127.0.0.1' && url.hostname !== 'localhost', (route) => route.abort());
    await page.setViewportSize({ width: 1320, height: 860 });
    await page.waitForSelector('.shell', { timeout: 30_000 });
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('input[type="search"]').first();
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry[data-key="kvlVideo001"] button.thumb[title="재생"]').click();
    await until('the load', () => stub(() => window.__ytStub.named('loadVideoById').length > 0));
    await stub(() => {
      window.__ytStub.setDuration(240);
      window.__ytStub.setTime(0);
      window.__ytStub.state(1);
    });
  }

  async function close() {
    await browser?.close();
    // The folder is the test's own, so it outlives the harness for the restart.
    await harness?.stop();
  }

  before(async () => {
    youtube = await startFakeYouTube();
    lrclib = await startLrclib();
    translator = await startFakeService('fake-translate');
    proxy = await startCountingProxy(translator.url);
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-trans-'));
    await writeFile(join(dataDir, 'library.jsonl'), '');
    await writeFile(join(dataDir, 'settings.json'), SETTINGS);
  });

  after(async () => {
    await close();
    youtube?.stop();
    lrclib?.stop();
    proxy?.stop();
    translator?.stop();
    if (dataDir) await rm(dataDir, { recursive: true, force: true });
  });

  it('shows each translated lyrics line under its source, marking the tab while it runs', async () => {
    proxy.state.delayMs = 1500;
    await open();
    // Every state the lyrics tab's badge takes, in order.
    await page.evaluate(() => {
      window.__badges = [];
      const seen = () => {
        const badge = document.querySelector('.npcol [role="tab"] [data-badge]');
        const mark = badge?.getAttribute('title') ?? '';
        if (window.__badges.at(-1) !== mark) window.__badges.push(mark);
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    const rows = lyricsView().locator('[data-line]');
    await rows.first().waitFor();
    await lyricsView().locator('.trans', { hasText: 'ko:Morning light comes softly' }).waitFor({ timeout: 20_000 });
    assert.equal((await rows.nth(0).innerText()).replace(/\s+/g, ' ').trim(), 'Morning light comes softly ko:Morning light comes softly');
    assert.equal(await rows.nth(1).locator('.trans').count(), 0);
    assert.match(await rows.nth(2).innerText(), /ko:Over the hills/);
    await until('the finished mark', () => page.evaluate(() => window.__badges.includes('번역 끝')));
    const badges = await page.evaluate(() => window.__badges.filter(Boolean));
    assert.deepEqual(badges.slice(0, 2), ['번역 중', '번역 끝']);
    await screenshot(page, 'translation-lyrics');
    assert.equal(proxy.state.count, 1);
  });

  it('translates the comments through the same engine', async () => {
    proxy.state.delayMs = 0;
    await page.locator('.npcol').getByRole('tab', { name: /댓글/ }).first().click();
    const tab = page.locator('[data-comments-tab]');
    await tab.locator('.trans', { hasText: 'ko:This song got me through the winter.' }).waitFor({ timeout: 20_000 });
    await screenshot(page, 'translation-comments');
    assert.deepEqual(page.errors, []);
  });

  it('answers the same lyrics from trans-cache.json after a restart', async () => {
    const cache = await waitForJson(dataDir, 'trans-cache.json', (v) => Array.isArray(v) && v.some(([, list]) => list.includes('ko:Over the hills')));
    assert.ok(cache.every(([key]) => key.startsWith('v2|google|')));
    await close();
    const before = proxy.state.texts.length;
    await open();
    // The page comes back on the comments tab, which was chosen last.
    await page.locator('.npcol').getByRole('tab', { name: /가사/ }).first().click();
    await lyricsView().locator('.trans', { hasText: 'ko:Over the hills' }).waitFor({ timeout: 20_000 });
    const asked = proxy.state.texts.slice(before);
    assert.deepEqual(asked.filter((t) => t.includes('Over the hills')), []);
  });
});
