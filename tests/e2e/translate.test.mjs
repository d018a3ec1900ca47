// translate_text from the page through the bridge and the real dispatcher, against the fake
// translation services.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, startFakeService, startHarness } from './lib/index.mjs';

describe('translation through the bridge', () => {
  let fake;
  let harness;
  let browser;
  let page;

  before(async () => {
    fake = await startFakeService('fake-translate');
    harness = await startHarness({
      endpoints: { 'google-translate': fake.url, mymemory: fake.url, deepl: fake.url, 'deepl-free': fake.url },
    });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  const invoke = (args) =>
    page.evaluate(
      (args) =>
        window.__KVL__.invoke('translate_text', args).then(
          (value) => ({ value }),
          (rejected) => ({ rejected }),
        ),
      args,
    );

  it('answers a keyless translation with the service text', async () => {
    assert.deepEqual(await invoke({ text: 'first line\n\nthird line', provider: 'google' }), {
      value: 'ko:first line\n\nko:third line',
    });
    assert.deepEqual(await invoke({ text: 'hello', provider: 'mymemory', region: null }), { value: 'ko:hello' });
  });

  it('answers a keyed translation without a key with the key message', async () => {
    assert.deepEqual(await invoke({ text: 'hello', provider: 'deepl' }), {
      rejected: 'DeepL API key not set (Settings \u25B8 Media)',
    });
    assert.deepEqual(await invoke({ text: 'hello', provider: 'libretranslate' }), {
      rejected: 'LibreTranslate instance URL not set (Settings \u25B8 Media)',
    });
  });

  it('uses a key saved through the secret commands', async () => {
    assert.deepEqual(await page.evaluate(() => window.__KVL__.invoke('secret_save', { account: 'deepl', key: ' k:fx ' })), null);
    assert.deepEqual(await invoke({ text: 'one\ntwo', provider: 'deepl' }), { value: 'ko:one\nko:two' });
  });

  it('refuses bad arguments before running', async () => {
    assert.deepEqual(await invoke({ text: 'hello' }), {
      rejected: 'invalid args `provider` for command `translate_text`: command translate_text missing required key provider',
    });
  });
});
