// The page-side bridge core over a fake transport, in jsdom: channel ordering, answer
// shapes, events, dialogs and the link-click rule. No browser or harness needed.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from './lib/cases.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { JSDOM } = require('jsdom');
const core = readFileSync(new URL('../../src/bridge/bridge-core.js', import.meta.url), 'utf8');

// A page with the bridge installed over a transport whose replies the test gives by hand.
function loadBridge() {
  const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'outside-only', url: 'http://127.0.0.1:1/' });
  const w = dom.window;
  const sent = [];
  w.__fakeTransport = {
    send(request) {
      return new Promise((resolve, reject) =>
        sent.push({ request, wire: JSON.parse(JSON.stringify(request)), resolve, reject }),
      );
    },
  };
  w.eval(`${core}\nwindow.__recv = __kvlInstallBridge(window.__fakeTransport);`);
  return { w, kvl: w.__KVL__, recv: w.__KVL_RECV__, sent };
}

// Lets pending promise callbacks and timers run.
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function track(promise) {
  const state = { settled: false };
  promise.then(
    (value) => Object.assign(state, { settled: true, value }),
    (error) => Object.assign(state, { settled: true, error }),
  );
  return state;
}

describe('bridge core', () => {
  it('installs the bridge once and hides the installer', () => {
    const { w, kvl, recv } = loadBridge();
    assert.equal(typeof kvl.invoke, 'function');
    assert.equal(recv, w.__recv);
    assert.equal(w.__kvlInstallBridge, undefined);
  });

  it('sends invoke and shell requests with channels as {"__kvlChannel": id}', async () => {
    const { kvl, sent } = loadBridge();
    const channel = kvl.channel(() => {});
    kvl.invoke('ai_chat_stream', { id: 1, onEvent: channel });
    kvl.invoke('app_platform');
    kvl.shell('clipboard_write_text', { text: 'x' });
    assert.deepEqual(
      sent.map((s) => s.wire),
      [
        { kind: 'invoke', name: 'ai_chat_stream', args: { id: 1, onEvent: { __kvlChannel: channel.id } } },
        { kind: 'invoke', name: 'app_platform', args: {} },
        { kind: 'shell', name: 'clipboard_write_text', args: { text: 'x' } },
      ],
    );
  });

  it('delivers channel messages in index order and settles only after all of them', async () => {
    const { kvl, recv, sent } = loadBridge();
    const got = [];
    const channel = kvl.channel((m) => got.push(m));
    const id = channel.id;
    const call = track(kvl.invoke('ai_chat_stream', { onEvent: channel }));
    // The answer overtakes every message; then the messages arrive out of order, one twice.
    sent[0].resolve({ ok: 'whole', channels: [[id, 3]] });
    await flush();
    assert.equal(call.settled, false);
    recv({ type: 'channel', channel: id, index: 2, message: 'c' });
    recv({ type: 'channel', channel: id, index: 0, message: 'a' });
    await flush();
    assert.deepEqual(got, ['a']);
    assert.equal(call.settled, false);
    recv({ type: 'channel', channel: id, index: 0, message: 'a again' });
    recv({ type: 'channel', channel: id, index: 1, message: 'b' });
    await flush();
    assert.deepEqual(got, ['a', 'b', 'c']);
    assert.deepEqual(call, { settled: true, value: 'whole' });
    // The command is over: a late end marker or message goes nowhere.
    recv({ type: 'channel-end', channel: id, count: 3 });
    recv({ type: 'channel', channel: id, index: 3, message: 'late' });
    assert.deepEqual(got, ['a', 'b', 'c']);
  });

  it('settles at once when every counted message came before the answer', async () => {
    const { kvl, recv, sent } = loadBridge();
    const got = [];
    const channel = kvl.channel((m) => got.push(m));
    const call = track(kvl.invoke('x', { onEvent: channel, other: kvl.channel(() => {}) }));
    recv({ type: 'channel', channel: channel.id, index: 0, message: { kind: 'delta' } });
    recv({ type: 'channel-end', channel: channel.id, count: 1 });
    sent[0].resolve({ ok: null, channels: [[channel.id, 1], [channel.id + 1, 0]] });
    await flush();
    assert.deepEqual(call, { settled: true, value: null });
    assert.equal(got.length, 1);
  });

  it('rejects an error answer at once with the plain text, whatever is still in flight', async () => {
    const { kvl, recv, sent } = loadBridge();
    const got = [];
    const channel = kvl.channel((m) => got.push(m));
    const call = track(kvl.invoke('ai_chat_stream', { onEvent: channel }));
    sent[0].resolve({ err: 'network: timeout' });
    await flush();
    assert.deepEqual(call, { settled: true, error: 'network: timeout' });
    recv({ type: 'channel', channel: channel.id, index: 0, message: 'late' });
    assert.deepEqual(got, []);
  });

  it('rejects an error answer with counts only after the messages sent before the failure', async () => {
    const { kvl, recv, sent } = loadBridge();
    const got = [];
    const channel = kvl.channel((m) => got.push(m));
    const call = track(kvl.invoke('ai_chat_stream', { onEvent: channel }));
    sent[0].resolve({ err: 'LLM: overloaded', channels: [[channel.id, 2]] });
    recv({ type: 'channel', channel: channel.id, index: 1, message: 'b' });
    await flush();
    assert.deepEqual(call, { settled: false });
    recv({ type: 'channel', channel: channel.id, index: 0, message: 'a' });
    await flush();
    assert.deepEqual(got, ['a', 'b']);
    assert.deepEqual(call, { settled: true, error: 'LLM: overloaded' });
  });

  it('turns a failing transport into a plain string rejection', async () => {
    const { w, kvl, sent } = loadBridge();
    const call = track(kvl.shell('dialog_open'));
    sent[0].reject(new w.Error('Command dialog_open failed'));
    await flush();
    assert.deepEqual(call, { settled: true, error: 'Command dialog_open failed' });
  });

  it('answers bytes as a Uint8Array from base64 or an ArrayBuffer', async () => {
    const { w, kvl, sent } = loadBridge();
    const cases = [
      { bytes: '', want: [] },
      { bytes: 'AP+A', want: [0, 255, 128] },
      { bytes: w.eval('new Uint8Array([7, 8]).buffer'), want: [7, 8] },
    ];
    for (const [i, c] of cases.entries()) {
      const call = kvl.invoke('album_art', {});
      sent[i].resolve({ bytes: c.bytes });
      const value = await call;
      assert.equal(Object.prototype.toString.call(value), '[object Uint8Array]');
      assert.deepEqual(Array.from(value), c.want);
    }
  });

  it('hands events to every listener until it unlistens; a throwing one does not stop the rest', async () => {
    const { w, kvl, recv } = loadBridge();
    const got = [];
    const reported = [];
    w.addEventListener('error', (e) => { reported.push(e.error); e.preventDefault(); });
    const stop = kvl.listen('relay-changed', (n) => got.push(['a', n]));
    kvl.listen('relay-changed', () => { throw new Error('listener fault'); });
    kvl.listen('relay-changed', (n) => got.push(['c', n]));
    recv({ type: 'event', event: 'relay-changed', payload: 12 });
    recv({ type: 'event', event: 'opened-urls', payload: null });
    stop();
    recv({ type: 'event', event: 'relay-changed', payload: 13 });
    await flush();
    assert.deepEqual(got, [['a', 12], ['c', 12], ['c', 13]]);
    assert.equal(reported.length, 2);
  });

  it('shows alert without waiting and answers confirm from the dialog', async () => {
    const { w, sent } = loadBridge();
    assert.equal(w.alert('저장했습니다'), undefined);
    const yes = w.confirm('지울까요?');
    const no = w.confirm();
    const failed = w.confirm('x');
    assert.deepEqual(sent.map((s) => s.wire), [
      { kind: 'shell', name: 'dialog_message', args: { message: '저장했습니다' } },
      { kind: 'shell', name: 'dialog_confirm', args: { message: '지울까요?' } },
      { kind: 'shell', name: 'dialog_confirm', args: { message: '' } },
      { kind: 'shell', name: 'dialog_confirm', args: { message: 'x' } },
    ]);
    sent[1].resolve({ ok: true });
    sent[2].resolve({ ok: false });
    sent[3].resolve({ err: 'no display' });
    assert.deepEqual([await yes, await no, await failed], [true, false, false]);
  });

  it('hands qualifying link clicks to open_url and leaves the others to the page', () => {
    const cases = [
      { href: 'https://example.com/a', target: '_blank', opens: true },
      { href: 'http://example.com/', click: { ctrlKey: true }, opens: true },
      { href: 'https://example.com/', click: { shiftKey: true }, opens: true },
      { href: 'mailto:a@example.com', target: '_blank', opens: true },
      { href: 'tel:+8210', target: '_blank', opens: true },
      { href: 'https://example.com/', opens: false },
      { href: 'https://example.com/', target: '_blank', click: { metaKey: true }, opens: false },
      { href: 'https://example.com/', target: '_blank', click: { altKey: true }, opens: false },
      { href: 'https://example.com/', target: '_blank', click: { button: 1 }, opens: false },
      { href: 'https://example.com/', target: '_blank', cancelled: true, opens: false },
      { href: 'ftp://example.com/', target: '_blank', opens: false },
      { href: 'javascript:void(0)', target: '_blank', opens: false },
      { href: '/library', target: '_blank', opens: true, url: 'http://127.0.0.1:1/library' },
    ];
    for (const c of cases) {
      const { w, sent } = loadBridge();
      const link = w.document.createElement('a');
      link.href = c.href;
      if (c.target) link.target = c.target;
      const inner = w.document.createElement('span'); // clicks land on what the link holds
      link.append(inner);
      w.document.body.append(link);
      if (c.cancelled) link.addEventListener('click', (e) => e.preventDefault()); // the page's own handler
      const event = new w.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...c.click });
      inner.dispatchEvent(event);
      const label = JSON.stringify(c);
      if (c.opens) {
        assert.deepEqual(sent.map((s) => s.wire), [
          { kind: 'shell', name: 'open_url', args: { url: c.url ?? new URL(c.href).href } },
        ], label);
        assert.equal(event.defaultPrevented, true, label);
      } else {
        assert.deepEqual(sent, [], label);
        if (!c.cancelled) assert.equal(event.defaultPrevented, false, label);
      }
    }
  });
});
