// Streamed AI answers from the page through the bridge and the real dispatcher, against the
// fake language-model service: pieces arrive in order before the answer, and a cancel ends
// the stream at its next piece.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, startFakeService, startHarness } from './lib/index.mjs';

describe('AI answer stream through the bridge', () => {
  let fake;
  let harness;
  let browser;
  let page;

  before(async () => {
    fake = await startFakeService('fake-llm');
    const base = `${fake.url}/v1`;
    // Every preset points at the fake, so nothing the page starts can reach a real provider.
    const settings = {
      aiProviders: ['nvidia', 'openrouter', 'kilo', 'llm7', 'pollinations'].map((id) => ({
        id,
        name: id,
        baseUrl: base,
        models: ['echo'],
        free: ['kilo', 'llm7', 'pollinations'].includes(id),
      })),
      freeSeeded: ['kilo', 'llm7', 'pollinations'],
    };
    harness = await startHarness({
      data: { 'settings.json': JSON.stringify(settings) },
      endpoints: { openrouter: base },
    });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  beforeEach(async () => {
    await fetch(`${fake.url}/control/gate`, { method: 'POST', body: 'close' });
  });

  // Starts ai_chat_stream in the page; the page records each event and the outcome in order.
  const start = (id, model, prompt) =>
    page.evaluate(
      ({ id, base, model, prompt }) => {
        const log = [];
        window.__aiLog = log;
        const onEvent = window.__KVL__.channel((event) => log.push(event));
        window.__aiDone = window.__KVL__
          .invoke('ai_chat_stream', { id, baseUrl: base, keyAccount: '', model, prompt, history: [], onEvent })
          .then(
            (value) => log.push({ done: value }),
            (rejected) => log.push({ rejected }),
          );
      },
      { id, base: `${fake.url}/v1`, model, prompt },
    );
  const finished = async () => {
    await page.evaluate(() => window.__aiDone);
    return page.evaluate(() => window.__aiLog);
  };

  it('delivers every piece in order before the whole answer', async () => {
    await start(101, 'echo', '첫째 둘째 셋째 넷째');
    const log = await finished();
    const done = log.at(-1);
    assert.deepEqual(done, { done: '첫째 둘째 셋째 넷째' });
    const pieces = log.slice(0, -1);
    assert.ok(pieces.length >= 2, JSON.stringify(log));
    assert.ok(pieces.every((e) => e.kind === 'delta'));
    assert.equal(pieces.map((e) => e.text).join(''), done.done);
  });

  it('sends reasoning before the answer it leads to', async () => {
    await start(102, 'reasoning', 'q');
    assert.deepEqual(await finished(), [
      { kind: 'reasoning', text: '먼저 ' },
      { kind: 'reasoning', text: '생각합니다' },
      { kind: 'delta', text: '답은 ' },
      { kind: 'delta', text: '42' },
      { done: '답은 42' },
    ]);
  });

  it('ends a stream cancelled midway with "취소됨"', async () => {
    await start(103, 'gated', 'q');
    await page.waitForFunction(() => window.__aiLog.length === 1);
    assert.equal(await page.evaluate(() => window.__KVL__.invoke('ai_cancel', { id: 103 })), null);
    await fetch(`${fake.url}/control/gate`, { method: 'POST', body: 'open' });
    assert.deepEqual(await finished(), [{ kind: 'delta', text: 'before ' }, { rejected: '취소됨' }]);
  });

  it('keeps the pieces sent before a failure in the stream', async () => {
    await start(104, 'midstream-error', 'q');
    assert.deepEqual(await finished(), [
      { kind: 'delta', text: '하나 ' },
      { kind: 'delta', text: '둘 ' },
      { rejected: 'LLM: overloaded' },
    ]);
    assert.deepEqual(page.errors, []);
  });
});
