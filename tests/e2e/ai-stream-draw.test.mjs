// A chatty answer stream in the AI tab: 20,000 pieces of one to three characters over about ten
// seconds. The page handles every click made while it streams, and the answer it ends up
// drawing is the renderer's drawing of the whole text. How long the clicks wait is a figure of
// bench/ai-stream-clicks.sh, not a check here: a busy machine makes any page slow.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, playerStub, screenshot, startFakeService, startFakeYouTube, until } from './lib/index.mjs';
import { aiSettings, bundleXssCases, openAiApp, playFirstRoadSong } from './lib/ai-app.mjs';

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

  it('handles every click while it streams and draws the whole answer as the renderer does', async () => {
    await page.evaluate(() => {
      window.__clicks = 0;
      window.addEventListener('click', () => ++window.__clicks, true);
    });
    await playFirstRoadSong(page, stub);

    const view = page.locator('[data-ai-view]').first();
    const box = await view.boundingBox();
    const card = view.locator(`.card[data-tag="${CHATTY}"]`).first();
    await until('the stream to start', async () => ((await card.getAttribute('data-state').catch(() => null)) === 'stream' ? true : null), 60_000);
    await page.evaluate(() => {
      window.__clicks = 0;
    });
    let clicksWhileStreaming = 0;
    while ((await card.getAttribute('data-state')) === 'stream') {
      // A blank spot of the view: the click changes nothing.
      await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4);
      ++clicksWhileStreaming;
      await new Promise((r) => setTimeout(r, 40));
    }
    assert.ok(clicksWhileStreaming >= 1, 'no click while streaming');
    await until('every click handled', async () => ((await page.evaluate(() => window.__clicks)) === clicksWhileStreaming ? true : null), 60_000);

    await until('the answer to end', async () => ((await card.getAttribute('data-state')) !== 'stream' ? true : null), 120_000);
    const blank = await browser.newPage();
    await blank.setContent('<!doctype html><html lang="ko"><meta charset="utf-8"><body></body></html>');
    await blank.addScriptTag({ content: await bundleXssCases() });
    const whole = await blank.evaluate((text) => window.kvlXss.renderAnswer(text, true), ANSWER);
    await blank.close();
    // After a costly drawing the view waits a few of its costs before the next one: the last
    // drawing may come a moment after the answer ended.
    const drawn = () => card.locator('.md').evaluate((el) => el.innerHTML);
    await until('the whole answer drawn', async () => ((await drawn()) === whole ? true : null), 60_000).catch(() => {});
    assert.equal(await drawn(), whole);
    await screenshot(page, 'ai-chatty-stream');
  });
});
