// The desktop window's bridge transport (the page-world and isolated-world scripts) in
// Chromium, with the native message handler faked: no script of the page may read a request,
// its token or a reply from any event. Chromium has no isolated worlds, so both scripts share
// the page's world here; what they put on the window is what another page script would see.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser } from './lib/index.mjs';

const source = (name) => readFileSync(new URL(`../../src/bridge/${name}`, import.meta.url), 'utf8');
const TOKEN = 'f'.repeat(64);

// Every string an event on the window carries, caught by a page script in the capture phase.
const PROBE = `<!doctype html><script>
  window.seen = [];
  for (const type of ['message', 'kvl:request', 'kvl:reply']) {
    window.addEventListener(type, (e) => {
      for (const v of [e.data, e.detail]) if (typeof v === 'string') window.seen.push(v);
    }, true);
  }
</script>`;

describe('desktop bridge transport', () => {
  let browser;
  let page;
  before(async () => {
    browser = await launchBrowser();
    page = await browser.newPage();
    // The native handler: answers each request text with the token check's outcome.
    await page.addInitScript(`window.nativeSaw = [];
      window.webkit = { messageHandlers: { kvl: { postMessage(text) {
        window.nativeSaw.push(text);
        const r = JSON.parse(text);
        return Promise.resolve(JSON.stringify(r.token === '${TOKEN}' ? { ok: r.name, channels: [] } : { err: 'request refused' }));
      } } } };`);
    await page.addInitScript(source('webkit-world.js'));
    await page.addInitScript(source('bridge-core.js') + '\n' + source('webkit-main.js').replace('@KVL_TOKEN@', TOKEN));
    await page.goto(`data:text/html,${encodeURIComponent(PROBE)}`);
  });
  after(() => browser?.close());

  it('answers requests with no request, token or reply visible in page events', async () => {
    const answers = await page.evaluate(() => Promise.all([window.__KVL__.invoke('app_platform'), window.__KVL__.invoke('take_opened')]));
    assert.deepEqual(answers, ['app_platform', 'take_opened']);
    const nativeSaw = await page.evaluate(() => window.nativeSaw.map((t) => JSON.parse(t).name));
    assert.deepEqual(nativeSaw.sort(), ['app_platform', 'take_opened']);
    assert.deepEqual(await page.evaluate(() => window.seen), []);
  });

  it('ignores a port handed over by a later script', async () => {
    const answer = await page.evaluate(async () => {
      const fake = new MessageChannel();
      const stolen = [];
      fake.port1.onmessage = (e) => stolen.push(e.data);
      window.postMessage('kvl:port', '*', [fake.port2]);
      await new Promise((r) => setTimeout(r, 50));
      return { value: await window.__KVL__.invoke('app_platform'), stolen };
    });
    assert.deepEqual(answer, { value: 'app_platform', stolen: [] });
  });
});
