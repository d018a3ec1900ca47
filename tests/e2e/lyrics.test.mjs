// The lyrics tab in Chromium: a song plays through the player stand-in, its lyrics come from
// fake LRCLIB and lyrics.ovh servers through the real lyrics commands of kvl-harness, and the
// current line and word follow the player's time.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, playerStub, screenshot, startFakeYouTube, startHarness, until, waitForJson } from './lib/index.mjs';

// "Morning Light" by "Channel A" (the fake YouTube's first video): karaoke words on the first
// two lines, then enough lines to scroll.
const MORNING = [
  '[ar:Channel A]',
  '[00:05.00]<00:05.00>Morning <00:05.50>light <00:06.00>comes <00:06.50>softly',
  '[00:10.00]<00:10.00>Over <00:10.40>the <00:10.80>hills',
  '[00:15.00]Third line here',
  ...Array.from({ length: 40 }, (_, k) => `[00:${String(20 + k).padStart(2, '0')}.00]Line ${k + 4} of the morning`),
].join('\n');
const NIGHT = '[00:02.00]Night drive\n[00:04.00]Empty road';

/** LRCLIB and lyrics.ovh on one loopback server; `lrclibDown` makes LRCLIB answer 503. Every
 *  other request goes on to the fake YouTube, except the watch pages of the other videos: the
 *  fake serves one watch page for all, which would make every video "Morning Light", so those
 *  fail and the song comes from the search row's title and channel. */
async function startLyricsFake(youtube) {
  const state = { lrclibDown: new Set(), requests: [] };
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/watch' && url.searchParams.get('v') !== 'kvlVideo001') return json(res, 500, {});
    if (!url.pathname.startsWith('/api/') && !url.pathname.startsWith('/v1/')) {
      const chunks = [];
      for await (const chunk of req) chunks.push(chunk);
      const answer = await fetch(youtube + req.url, {
        method: req.method,
        headers: { 'Content-Type': req.headers['content-type'] ?? 'text/plain' },
        body: req.method === 'GET' ? undefined : Buffer.concat(chunks),
      });
      res.writeHead(answer.status, { 'Content-Type': answer.headers.get('content-type') ?? 'text/plain' });
      res.end(Buffer.from(await answer.arrayBuffer()));
      return;
    }
    state.requests.push(req.url);
    if (url.pathname === '/api/get' || url.pathname === '/api/search') {
      const artist = url.searchParams.get('artist_name') ?? '';
      const title = url.searchParams.get('track_name') ?? '';
      const query = url.searchParams.get('q') ?? `${artist} ${title}`;
      if ([...state.lrclibDown].some((t) => query.includes(t))) return json(res, 503, { message: 'down' });
      if (url.pathname === '/api/search') return json(res, 200, []);
      if (artist === 'Channel A' && title === 'Morning Light') return json(res, 200, { plainLyrics: null, syncedLyrics: MORNING });
      if (artist === 'Channel B' && title === 'Night Drive') return json(res, 200, { plainLyrics: 'Night drive\nEmpty road', syncedLyrics: NIGHT });
      return json(res, 404, { code: 404, message: 'Failed to find specified track' });
    }
    if (decodeURIComponent(url.pathname) === '/v1/Channel B/Night Drive') return json(res, 200, { lyrics: 'Night drive\r\nEmpty road' });
    return json(res, 404, { error: 'No lyrics found' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, state, stop: () => server.close() };
}

describe('lyrics tab', () => {
  let fake;
  let lyrics;
  let harness;
  let browser;
  let page;

  const stub = playerStub(() => page).run;
  const view = () => page.locator('.npcol [data-lyrics-view]');
  const rows = () => view().locator('[data-line]');
  const currentIndex = () => view().locator('[data-line].current').getAttribute('data-line');

  async function play(videoId) {
    await page.locator(`.entry[data-key="${videoId}"] button.thumb[title="재생"]`).click();
    await until(`the load of ${videoId}`, () => stub((id) => window.__ytStub.named('loadVideoById').some((c) => c[1].videoId === id), videoId));
    await stub(() => {
      window.__ytStub.setDuration(240);
      window.__ytStub.setTime(0);
      window.__ytStub.state(1);
    });
  }
  const setTime = (t) => stub((v) => window.__ytStub.setTime(v), t);

  before(async () => {
    fake = await startFakeYouTube();
    lyrics = await startLyricsFake(fake.url);
    harness = await startHarness({
      data: { 'library.jsonl': '' },
      endpoints: {
        youtube: lyrics.url,
        ytembed: fake.url,
        ytimg: fake.url,
        lrclib: lyrics.url,
        lyricsovh: lyrics.url,
        // Album art is asked for each song too: it finds nothing here and stays on loopback.
        ...Object.fromEntries(['itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs'].map((name) => [name, lyrics.url])),
      },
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
    await page.locator('.entry[data-key="kvlVideo001"]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
    lyrics?.stop();
  });

  it('shows synced lyrics from LRCLIB and follows the line and the word', async () => {
    await play('kvlVideo001');
    await rows().first().waitFor();
    assert.equal(await rows().count(), 43);
    assert.match(await view().locator('.source').innerText(), /출처:\s*lrclib/);
    assert.ok(lyrics.state.requests.includes('/api/get?artist_name=Channel%20A&track_name=Morning%20Light'));

    await setTime(10.5);
    await until('the second line', async () => (await currentIndex()) === '1');
    const marks = async () =>
      rows()
        .nth(1)
        .locator('.karaoke span')
        .evaluateAll((spans) => spans.map((s) => `${s.textContent}:${s.classList.contains('sung') ? 'sung' : s.classList.contains('now') ? 'now' : ''}`));
    assert.deepEqual(await marks(), ['Over :sung', 'the :now', 'hills:']);
    await setTime(10.9);
    await until('the third word', async () => (await marks())[2] === 'hills:now');
    assert.equal(await rows().nth(0).evaluate((r) => r.classList.contains('past')), true);
    await screenshot(page, 'lyrics-karaoke');

    const cache = await waitForJson(harness.dataDir, 'lyrics-cache.json', (v) => Array.isArray(v) && v.length === 1);
    assert.equal(cache[0][0], 'channel a|morning light');
    assert.deepEqual(cache[0][1].map((h) => h.site), ['lrclib']);
  });

  it('moves the line by the sync menu and keeps the offset for the video', async () => {
    await setTime(10.25);
    await until('the second line', async () => (await currentIndex()) === '1');
    await rows().nth(2).click({ button: 'right' });
    await page.getByText('지금 들리는 줄로 싱크 맞추기').click();
    await page.getByText('싱크 +4.7s').waitFor();
    await until('the synced line', async () => (await currentIndex()) === '2');
    const settings = await waitForJson(harness.dataDir, 'settings.json', (s) => s.lyricsOffsets?.kvlVideo001 !== undefined);
    assert.equal(settings.lyricsOffsets.kvlVideo001, 4.7);
    await screenshot(page, 'lyrics-synced');
  });

  it('scrolls to the current line only while lyricsFlow is on', async () => {
    const scrollTop = () => view().evaluate((el) => el.scrollTop);
    await setTime(55);
    await until('the list scrolled to a late line', async () => (await scrollTop()) > 300);
    // Turn it off from the tab's menu.
    await page.locator('.npcol').getByRole('tab', { name: /가사/ }).first().click();
    await page.getByText('지금 줄을 같은 높이에').click();
    await page.keyboard.press('Escape');
    await new Promise((resolve) => setTimeout(resolve, 800));
    const before = await scrollTop();
    await setTime(12);
    await until('an earlier current line', async () => (await currentIndex()) === '2');
    await new Promise((resolve) => setTimeout(resolve, 1200));
    assert.equal(await scrollTop(), before);
  });

  it('tells when the synced service is down and tries again on request', async () => {
    lyrics.state.lrclibDown.add('Night Drive');
    await play('kvlVideo002');
    await view().getByText('Empty road').waitFor();
    await view().getByText('싱크 가사 서버 응답 없음').waitFor({ timeout: 30_000 });
    assert.equal(await rows().first().evaluate((r) => r.closest('.lines').classList.contains('synced')), false);
    await screenshot(page, 'lyrics-sync-down');
    lyrics.state.lrclibDown.clear();
    await view().getByRole('button', { name: '다시 시도' }).click();
    await until('synced lines', () => view().locator('.lines.synced').count());
    assert.deepEqual(await rows().allInnerTexts(), ['Night drive', 'Empty road']);
  });

  it('says so when no site has the song', async () => {
    await play('kvlVideo003');
    await view().getByText('가사를 찾지 못했습니다').waitFor({ timeout: 30_000 });
    // The previous song was read further down; this one starts at the top.
    assert.equal(await view().evaluate((el) => el.scrollTop), 0);
    assert.match(await view().innerText(), /「Channel A – Live Session」/);
    await screenshot(page, 'lyrics-not-found');
  });

  it('takes a song played before from the cache, and fits 360 px at 140 % text', async () => {
    const asked = () => lyrics.state.requests.filter((u) => u.includes('Morning%20Light')).length;
    const before = asked();
    await play('kvlVideo001');
    await rows().first().waitFor();
    assert.equal(asked(), before);
    await page.setViewportSize({ width: 360, height: 780 });
    await page.evaluate(() => {
      document.documentElement.style.fontSize = '140%';
    });
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    const sheet = page.locator('.np-sheet [data-lyrics-view]');
    await sheet.locator('[data-line]').first().waitFor();
    await setTime(10.5);
    await until('the current line in the sheet', () => sheet.locator('[data-line].current').count());
    assert.equal(await sheet.evaluate((el) => el.scrollWidth <= el.clientWidth), true);
    await screenshot(page, 'lyrics-compact');
    assert.deepEqual(page.errors, []);
  });
});
