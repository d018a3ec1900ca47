// How long clicks wait in the AI tab while a chatty answer streams (20,000 pieces of one to
// three characters over about ten seconds), beside the same clicks on the same page once the
// answer has been drawn: the floor, measured in the same run, so the ratio holds on a machine
// busy with other work while the milliseconds do not.
// Usage: KVL_HARNESS=<build>/kvl-harness node bench/ai/stream-clicks.mjs [idle clicks]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, playerStub, startFakeService, startFakeYouTube, until } from '../../tests/e2e/lib/index.mjs';
import { aiSettings, openAiApp, playFirstRoadSong } from '../../tests/e2e/lib/ai-app.mjs';

const CHATTY = 'prov:first:chatty';
const idleClicks = Number(process.argv[2] ?? 100);

const youtube = await startFakeYouTube();
const llm = await startFakeService('fake-llm');
const dataDir = await mkdtemp(join(tmpdir(), 'kvl-ai-clicks-bench-'));
let browser;
let harness;
try {
  await writeFile(join(dataDir, 'settings.json'), JSON.stringify(aiSettings(`${llm.url}/v1`, [['first', 'First AI', ['chatty']]], [CHATTY])));
  await writeFile(join(dataDir, 'library.jsonl'), '');
  browser = await launchBrowser();
  let page;
  ({ harness, page } = await openAiApp(browser, { data: dataDir, youtube, llm }));
  const stub = playerStub(() => page).run;

  // From the input event's time stamp to the page's handling of it, per click.
  await page.evaluate(() => {
    window.__clickWaits = [];
    window.addEventListener('click', (e) => window.__clickWaits.push(performance.now() - e.timeStamp), true);
  });
  await playFirstRoadSong(page, stub, 60_000);
  const view = page.locator('[data-ai-view]').first();
  const box = await view.boundingBox();
  const card = view.locator(`.card[data-tag="${CHATTY}"]`).first();
  const state = () => card.getAttribute('data-state').catch(() => null);
  await until('the stream to start', async () => ((await state()) === 'stream' ? true : null), 60_000);

  // Clicks on a blank spot of the view, 40 ms apart, while `going()`; answers the page's waits
  // and the round trips seen from here.
  const clicks = async (going) => {
    await page.evaluate(() => {
      window.__clickWaits.length = 0;
    });
    const trips = [];
    while (await going(trips.length)) {
      const started = performance.now();
      await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4);
      trips.push(performance.now() - started);
      await new Promise((r) => setTimeout(r, 40));
    }
    await until('every click handled', async () => ((await page.evaluate(() => window.__clickWaits.length)) === trips.length ? true : null), 60_000);
    return { waits: await page.evaluate(() => window.__clickWaits), trips };
  };
  const streaming = await clicks(async () => (await state()) === 'stream');
  await until('the answer to end', async () => ((await state()) !== 'stream' ? true : null), 120_000);
  // Settled: the last drawing of the answer is done before the floor is taken.
  await new Promise((r) => setTimeout(r, 1000));
  const idle = await clicks(async (n) => n < idleClicks);

  const at = (list, q) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  };
  const row = (name, list) => `${name.padEnd(22)} n=${String(list.length).padStart(4)}  p50 ${at(list, 0.5).toFixed(1).padStart(7)} ms  p95 ${at(list, 0.95).toFixed(1).padStart(7)} ms  max ${at(list, 1).toFixed(1).padStart(7)} ms`;
  const ratio = (a, b, q) => (at(a, q) / Math.max(at(b, q), 0.1)).toFixed(2);
  console.log(row('wait while streaming', streaming.waits));
  console.log(row('wait, page settled', idle.waits));
  console.log(row('trip while streaming', streaming.trips));
  console.log(row('trip, page settled', idle.trips));
  console.log(`ratio streaming / settled: wait p50 ${ratio(streaming.waits, idle.waits, 0.5)}  p95 ${ratio(streaming.waits, idle.waits, 0.95)}; round trip p50 ${ratio(streaming.trips, idle.trips, 0.5)}  p95 ${ratio(streaming.trips, idle.trips, 0.95)}`);
} finally {
  await browser?.close();
  await harness?.stop();
  llm.stop();
  youtube.stop();
  await rm(dataDir, { recursive: true, force: true });
}
