// A chatty answer stream in the AI tab: 20,000 pieces of one to three characters over about ten
// seconds. The page keeps answering clicks at once while it streams, and the answer it ends up
// drawing is the renderer's drawing of the whole text.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, playerStub, screenshot, startFakeService, startFakeYouTube, until } from './lib/index.mjs';
import { aiSettings, bundleXssCases, openAiApp } from './lib/ai-app.mjs';

const CHATTY = 'prov:first:chatty';
// The fake's pieces (tests/fakes/llm/fake_llm.h): piece i is FRAGMENTS[i % 8].
const FRAGMENTS = ['가', '**', '굵', '** ', '`c`', ' ', '말', '\n\n'];
const ANSWER = Array.from({ length: 20000 }, (_, i) => FRAGMENTS[i % FRAGMENTS.length]).join('');

describe('AI tab under a chatty stream', () => {
  let youtube;
  let llm;
  let dataDir;
  let harness;
  let browser;
  let page;
  const stub = playerStub(() => page).run;

  before(async () => {
    youtube = await startFakeYouTube();
    llm = await startFakeService('fake-llm');
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-ai-stream-draw-'));
    await writeFile(join(dataDir, 'settings.json'), JSON.stringify(aiSettings(`${llm.url}/v1`, [['first', 'First AI', ['chatty']]], [CHATTY])));
    await writeFile(join(dataDir, 'library.jsonl'), '');
    browser = await launchBrowser();
    ({ harness, page } = await openAiApp(browser, { data: dataDir, youtube, llm }));
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    llm?.stop();
    youtube?.stop();
    if (dataDir) await rm(dataDir, { recursive: true, force: true });
  });

  it('answers clicks within 100 ms throughout and draws the whole answer as the renderer does', async () => {
    // How long each click waited before the page handled it.
    await page.evaluate(() => {
      window.__clickWaits = [];
      window.addEventListener('click', (e) => window.__clickWaits.push(performance.now() - e.timeStamp), true);
    });
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('input[type="search"]').first();
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry[data-key="kvlVideo001"] button.thumb[title="재생"]').click();
    await until('the load', () => stub(() => window.__ytStub.named('loadVideoById').some((c) => c[1].videoId === 'kvlVideo001')));
    await stub(() => {
      window.__ytStub.setDuration(240);
      window.__ytStub.state(1);
    });

    const view = page.locator('[data-ai-view]').first();
    const box = await view.boundingBox();
    const card = view.locator(`.card[data-tag="${CHATTY}"]`).first();
    await until('the stream to start', async () => ((await card.getAttribute('data-state').catch(() => null)) === 'stream' ? true : null), 15_000);
    await page.evaluate(() => {
      window.__clickWaits.length = 0;
    });
    let clicksWhileStreaming = 0;
    let slowestRoundTrip = 0;
    while ((await card.getAttribute('data-state')) === 'stream') {
      const started = performance.now();
      // A blank spot of the view: the click changes nothing.
      await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4);
      slowestRoundTrip = Math.max(slowestRoundTrip, performance.now() - started);
      ++clicksWhileStreaming;
      await new Promise((r) => setTimeout(r, 40));
    }
    const waits = (await page.evaluate(() => window.__clickWaits)).sort((a, b) => a - b);
    const slowest = waits.at(-1);
    const p95 = waits[Math.floor(waits.length * 0.95)];
    console.log(`chatty stream: ${clicksWhileStreaming} clicks, 95th percentile wait ${p95.toFixed(1)} ms, slowest ${slowest.toFixed(1)} ms, slowest round trip ${slowestRoundTrip.toFixed(1)} ms`);
    assert.ok(clicksWhileStreaming >= 10, `only ${clicksWhileStreaming} clicks while streaming`);
    // Within 100 ms; on a shared machine another process can hold the CPU through a rare click,
    // so one in twenty may wait longer, never a second.
    assert.ok(p95 < 100, `clicks waited ${JSON.stringify(waits.map(Math.round))} ms`);
    assert.ok(slowest < 1000, `a click waited ${slowest.toFixed(1)} ms`);

    await until('the answer to end', async () => ((await card.getAttribute('data-state')) !== 'stream' ? true : null));
    const blank = await browser.newPage();
    await blank.setContent('<!doctype html><html lang="ko"><meta charset="utf-8"><body></body></html>');
    await blank.addScriptTag({ content: await bundleXssCases() });
    const whole = await blank.evaluate((text) => window.kvlXss.renderAnswer(text, true), ANSWER);
    await blank.close();
    // After a costly drawing the view waits a few of its costs before the next one: the last
    // drawing may come a moment after the answer ended.
    const drawn = () => card.locator('.md').evaluate((el) => el.innerHTML);
    await until('the whole answer drawn', async () => ((await drawn()) === whole ? true : null), 10_000).catch(() => {});
    assert.equal(await drawn(), whole);
    await screenshot(page, 'ai-chatty-stream');
  });
});
