// The real interface from kvl-harness in headless Chromium, talking to the real dispatcher
// through the bridge; plus the harness's fixed HTTP face as outside checks see it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startHarness } from './lib/index.mjs';

const TEXT = 'text/plain; charset=utf-8';

describe('bridge in the browser', () => {
  let harness;
  let browser;
  let page;

  before(async () => {
    harness = await startHarness();
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
  });

  // Runs `command` in the page; a rejection comes back as {rejected: value, type}.
  const invoke = (command, args) =>
    page.evaluate(
      ([command, args]) =>
        window.__KVL__.invoke(command, args).then(
          (value) => ({ value }),
          (rejected) => ({ rejected, type: typeof rejected }),
        ),
      [command, args],
    );

  it('installs the bridge before the bundle runs', async () => {
    const order = await page.evaluate(() => {
      const scripts = [...document.head.querySelectorAll('script')];
      return scripts.map((s) => (s.src ? 'bundle' : s.textContent.includes('__kvlInstallBridge') ? 'bridge' : 'other'));
    });
    assert.equal(order[0], 'bridge');
    assert.ok(order.includes('bundle'));
    await screenshot(page, 'bridge-interface');
  });

  it('answers a command, an argument error, an unknown command and a command error', async () => {
    assert.deepEqual(await invoke('app_platform'), { value: 'linux' });
    assert.deepEqual(await invoke('keep_awake', { on: true }), { value: false });
    assert.deepEqual(await invoke('keep_awake', { on: 'yes' }), {
      rejected: 'invalid args `on` for command `keep_awake`: invalid type: string "yes", expected a boolean',
      type: 'string',
    });
    assert.deepEqual(await invoke('Keep_awake', { on: true }), { rejected: 'Command Keep_awake not found', type: 'string' });
    assert.deepEqual(await invoke('take_opened'), { value: [] });
    assert.deepEqual(await invoke('relay_stream_start', { root: '/r', ds: 'apps/kvl/library', url: 'ftp://127.0.0.1:9' }), {
      rejected: '중계 주소는 http(s):// 로 시작해야 합니다',
      type: 'string',
    });
  });

  it('keeps answers of concurrent commands apart', async () => {
    const answers = await page.evaluate(() =>
      Promise.all(
        Array.from({ length: 20 }, (_, i) =>
          window.__KVL__.invoke(i % 2 ? 'app_platform' : 'keep_awake', i % 2 ? {} : { on: i % 4 === 0 }),
        ),
      ),
    );
    assert.deepEqual(answers, Array.from({ length: 20 }, (_, i) => (i % 2 ? 'linux' : false)));
  });

  it('sends a channel argument through and settles its command', async () => {
    // No streaming command is built yet: the channel still travels as {"__kvlChannel": id}
    // and passes the dispatcher's argument check before the command answers.
    const result = await page.evaluate(() => {
      const got = [];
      const channel = window.__KVL__.channel((m) => got.push(m));
      const args = { id: 1, baseUrl: 'http://127.0.0.1:9', keyAccount: 'k', model: 'm', prompt: 'p', history: [], onEvent: channel };
      return window.__KVL__.invoke('ai_chat_stream', args).then(
        () => 'resolved',
        (error) => ({ error, got, wire: JSON.stringify(args.onEvent) === JSON.stringify({ __kvlChannel: channel.id }) }),
      );
    });
    assert.deepEqual(result, { error: 'unknown key account', got: [], wire: true });
    const bad = await invoke('ai_chat_stream', { id: 1, baseUrl: '', keyAccount: '', model: '', prompt: '', history: [], onEvent: 5 });
    assert.equal(bad.rejected, 'invalid args `onEvent` for command `ai_chat_stream`: invalid type: integer `5`, expected a channel');
  });

  it('delivers native events to listeners, in order, until they unlisten', { timeout: 60_000 }, async () => {
    await page.evaluate(() => {
      // The next payload of `event`, as a promise.
      window.__next = (event) =>
        new Promise((resolve) => {
          const stop = window.__KVL__.listen(event, (payload) => {
            stop();
            resolve(payload);
          });
        });
      window.__got = [];
      window.__stop = window.__KVL__.listen('relay-changed', (n) => window.__got.push(n));
      window.__first = window.__next('relay-changed');
    });
    await harness.emit('relay-changed', 12);
    assert.equal(await page.evaluate(() => window.__first), 12);
    await page.evaluate(() => {
      window.__stop();
      window.__opened = window.__next('opened-urls');
    });
    await harness.emit('relay-changed', 13);
    await harness.emit('opened-urls');
    // Messages keep their order: when opened-urls arrives, 13 came and went unheard.
    assert.equal(await page.evaluate(() => window.__opened), null);
    assert.deepEqual(await page.evaluate(() => window.__got), [12]);
  });

  it('runs the shell stand-ins: clipboard, dialogs and links', async () => {
    await page.evaluate(() => window.__KVL__.shell('clipboard_write_text', { text: '가사 복사' }));
    assert.equal(await harness.clipboard(), '가사 복사');
    assert.equal(await page.evaluate(() => window.__KVL__.shell('clipboard_read_text')), '가사 복사');

    await harness.dialogAnswers([true, '/tmp/export.jsonl']);
    assert.deepEqual(
      await page.evaluate(async () => [
        await window.confirm('삭제할까요?'),
        await window.__KVL__.shell('dialog_save', { defaultPath: 'library.jsonl' }),
        await window.confirm('again'),
        window.alert('done'),
      ]),
      [true, '/tmp/export.jsonl', false, undefined], // alert returns at once, with nothing
    );

    const before = page.url();
    await page.evaluate(() => {
      const link = Object.assign(document.createElement('a'), { href: 'https://example.com/watch?v=x', target: '_blank', textContent: 'external' });
      link.id = 'external-link';
      document.body.append(link);
    });
    await page.click('#external-link');
    let opened = [];
    for (let i = 0; i < 50 && opened.length === 0; i++) {
      opened = await harness.openedUrls();
      if (!opened.length) await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(opened, ['https://example.com/watch?v=x']);
    assert.equal(page.url(), before);
    assert.equal(browser.contexts()[0].pages().length, 1);
    // Resources the interface itself fails to fetch are not the bridge's concern here.
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});

describe('kvl-harness HTTP face', () => {
  let harness;
  before(async () => {
    harness = await startHarness({ data: { 'settings.json': '{"theme":"dark"}' } });
  });
  after(() => harness?.stop());

  it('answers commands with the fixed statuses and content types', async () => {
    const cases = [
      { command: 'app_platform', args: {}, status: 200, type: 'application/json', body: 'linux' },
      { command: 'store_read', args: { name: 'settings.json' }, status: 200, type: 'application/json', body: '{"theme":"dark"}' },
      { command: 'store_read', args: { name: 'missing.json', extra: [1] }, status: 200, type: 'application/json', body: null },
      { command: 'store_read', args: { name: 7 }, status: 422, type: TEXT, body: 'invalid args `name` for command `store_read`: invalid type: integer `7`, expected a string' },
      { command: 'keep_awake', args: {}, status: 422, type: TEXT, body: 'invalid args `on` for command `keep_awake`: command keep_awake missing required key on' },
      { command: 'nope', args: {}, status: 422, type: TEXT, body: 'Command nope not found' },
      { command: 'app_platform ', args: {}, status: 422, type: TEXT, body: 'Command app_platform  not found' },
    ];
    for (const c of cases) {
      const r = await harness.invoke(c.command, c.args);
      assert.deepEqual([r.status, r.type, r.body], [c.status, c.type, c.body], JSON.stringify(c));
    }
  });

  it('rejects bodies that are not a JSON object with 400 and a clear text', async () => {
    for (const body of ['{"on":', '[1]', '"x"']) {
      const r = await fetch(`${harness.url}/invoke/keep_awake`, { method: 'POST', body });
      assert.equal(r.status, 400, body);
      assert.equal(r.headers.get('content-type'), TEXT);
      assert.match(await r.text(), /^(malformed JSON body: |the body must be a JSON object)/);
    }
  });

  it('refuses commands sent from another origin', async () => {
    const post = (origin) =>
      fetch(`${harness.url}/invoke/store_write`, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain', Origin: origin },
        body: '{"name":"evil.json","text":"x"}',
      });
    const refused = await post('http://evil.example');
    assert.equal(refused.status, 403);
    assert.equal((await harness.invoke('store_read', { name: 'evil.json' })).body, null);
    assert.equal((await post(harness.url)).status, 200);
  });

  it('serves the page files with the bridge in index.html only, and 404 for unknown paths', async () => {
    const index = await fetch(`${harness.url}/`);
    assert.equal(index.status, 200);
    assert.match(index.headers.get('content-type'), /^text\/html/);
    const html = await index.text();
    assert.ok(html.indexOf('__kvlInstallBridge') < html.indexOf('<script type="module"'));
    const bundle = html.match(/src="(\/assets\/[^"]+\.js)"/)[1];
    const js = await fetch(harness.url + bundle);
    assert.equal(js.status, 200);
    assert.match(js.headers.get('content-type'), /javascript/);
    assert.ok(!(await js.text()).includes('__kvlInstallBridge'));
    assert.equal((await fetch(`${harness.url}/no/such/file.js`)).status, 404);
  });

  it('opens only http, https, mailto and tel links', async () => {
    const cases = [
      ['https://example.com/', 200],
      ['MAILTO:a@example.com', 200],
      ['tel:+82', 200],
      ['file:///etc/passwd', 422],
      ['javascript:alert(1)', 422],
      ['example.com', 422],
    ];
    for (const [url, status] of cases) assert.equal((await harness.shell('open_url', { url })).status, status, url);
    assert.deepEqual(await harness.openedUrls(), ['https://example.com/', 'MAILTO:a@example.com', 'tel:+82']);
    const unknown = await harness.shell('window_close');
    assert.deepEqual([unknown.status, unknown.body], [422, 'shell operation window_close not found']);
  });

  it('numbers event-stream messages and resends the missed ones after a reconnect', { timeout: 60_000 }, async () => {
    // Reads data events from /events until `count` arrived; answers [[id, message], ...].
    async function read(count, lastEventId) {
      const controller = new AbortController();
      const response = await fetch(`${harness.url}/events`, {
        headers: lastEventId ? { 'Last-Event-ID': String(lastEventId) } : {},
        signal: controller.signal,
      });
      assert.equal(response.headers.get('content-type'), 'text/event-stream');
      const events = [];
      let text = '';
      const decoder = new TextDecoder();
      const reader = response.body.getReader();
      onOpen?.();
      while (events.length < count) {
        const { value, done } = await reader.read();
        if (done) throw new Error('the event stream ended');
        text += decoder.decode(value, { stream: true });
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          const id = /^id: (\d+)$/m.exec(block);
          const data = /^data: (.*)$/m.exec(block);
          if (data) events.push([Number(id[1]), JSON.parse(data[1])]);
        }
      }
      controller.abort();
      return events;
    }
    let onOpen = () => harness.emit('relay-changed', 1).then(() => harness.emit('relay-changed', 2));
    const first = await read(2);
    assert.deepEqual(first.map(([, m]) => m), [
      { type: 'event', event: 'relay-changed', payload: 1 },
      { type: 'event', event: 'relay-changed', payload: 2 },
    ]);
    assert.equal(first[1][0], first[0][0] + 1);
    onOpen = null;
    await harness.emit('relay-changed', 3); // nobody is listening now
    const resent = await read(2, first[0][0]);
    assert.deepEqual(resent.map(([id, m]) => [id - first[0][0], m.payload]), [[1, 2], [2, 3]]);
  });

  it('ends cleanly on SIGTERM', async () => {
    const other = await startHarness();
    assert.deepEqual(await other.stop(), { code: 0, signal: null });
  });
});

describe('kvl-harness options', () => {
  it('refuses an unknown service for --endpoint', async () => {
    await assert.rejects(startHarness({ endpoints: { nosuchservice: 'http://127.0.0.1:9' } }), /unknown service "nosuchservice"/);
  });
});
