// kvl-harness as a hostile page or client would attack it: raw HTTP, no browser.
import assert from 'node:assert/strict';
import { request as httpRequest } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { after, before, describe, it } from './lib/cases.mjs';
import { startHarness } from './lib/index.mjs';

// One raw request; the body is collected undecoded. `hold` keeps a streaming answer open and
// resolves as soon as the headers arrived.
function raw(url, { method = 'GET', path = '/', headers = {}, body, hold = false } = {}) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ hostname, port, method, path, headers, agent: false }, (res) => {
      if (hold) return resolve({ status: res.statusCode, headers: res.headers, close: () => req.destroy() });
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

describe('kvl-harness under attack', () => {
  let harness;
  let host;
  before(async () => {
    harness = await startHarness();
    host = new URL(harness.url).host;
  });
  after(() => harness?.stop());

  it('refuses bodies nested deeper than any real argument and keeps running', async () => {
    const deep = `{"query":"q","pageToken":"","x":${nested(100_000)}}`;
    for (const [path, body] of [
      ['/invoke/yt_search', deep],
      ['/test/event', `{"event":"e","payload":${nested(100_000)}}`],
      ['/test/dialog-answers', nested(100_000)],
    ]) {
      const r = await raw(harness.url, { method: 'POST', path, body });
      assert.equal(r.status, 400, path);
      assert.equal(r.body.toString(), 'malformed JSON body: nested deeper than 512 levels', path);
    }
    const real = await harness.invoke('keep_awake', { on: true, x: JSON.parse(nested(50)) });
    assert.deepEqual([real.status, real.body], [200, false]);
  });

  it("takes a large library's first flush whole, as the window does", async () => {
    const root = mkdtempSync(join(tmpdir(), 'kvl-first-flush-'));
    try {
      const fields = ['t', 'a', 'id', 'p', 'd', 'at', 'img', 'n'];
      const ops = [];
      for (let n = 0; n < 10_000; n++) {
        for (const f of fields) ops.push({ r: `node-${n}`, f, v: f === 'img' ? { u: `https://i.example/${n}.jpg`, w: 1280, h: 720 } : `${f} value of node ${n}, long enough to look like a real title` });
      }
      const body = JSON.stringify({ root, ds: 'apps/kvl/library', ops });
      assert.ok(body.length > 7_000_000, `${body.length}`);
      const r = await raw(harness.url, { method: 'POST', path: '/invoke/tavsync_write', headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }, body });
      assert.equal(r.status, 200, r.body.toString().slice(0, 200));
      assert.equal(JSON.parse(r.body.toString()), ops.length);
      const read = await harness.invoke('tavsync_read', { root, ds: 'apps/kvl/library' });
      assert.equal(read.status, 200);
      assert.equal(Object.keys(read.body.records).length, 10_000);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it('reads a lone surrogate as U+FFFD, so the text is still saved', async () => {
    const body = '{"name":"notes.json","text":"a\\ud800b"}';
    const r = await raw(harness.url, { method: 'POST', path: '/invoke/store_write', body });
    assert.equal(r.status, 200, r.body.toString());
    assert.equal((await harness.invoke('store_read', { name: 'notes.json' })).body, 'a\ufffdb');
  });

  it('answers no route, GET included, to another host or origin', async () => {
    const cases = [
      ['GET', '/test/clipboard', { Host: `rebound.example:${new URL(harness.url).port}` }, 403],
      ['GET', '/test/opened-urls', { Origin: 'http://evil.example' }, 403],
      ['GET', '/events', { Host: 'rebound.example' }, 403],
      ['GET', '/', { Host: 'localhost' }, 403],
      ['POST', '/invoke/app_platform', { Host: 'rebound.example' }, 403],
      ['GET', '/test/clipboard', {}, 200],
      ['GET', '/test/clipboard', { Origin: harness.url }, 200],
    ];
    for (const [method, path, headers, status] of cases) {
      const r = await raw(harness.url, { method, path, headers: { Host: host, ...headers } });
      assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(headers)}`);
    }
  });

  it('caps idle event streams so commands still run', async () => {
    const streams = await Promise.all(Array.from({ length: 64 }, () => raw(harness.url, { path: '/events', hold: true })));
    try {
      const open = streams.filter((s) => s.status === 200).length;
      assert.equal(open, 16);
      assert.ok(streams.every((s) => s.status === 200 || s.status === 503));
      assert.equal((await harness.invoke('app_platform')).status, 200);
    } finally {
      for (const s of streams) s.close();
    }
  });

  it('serves page files as stored, without compressing them again', async () => {
    const index = (await raw(harness.url)).body.toString();
    const bundle = index.match(/src="(\/assets\/[^"]+\.js)"/)[1];
    const plain = await raw(harness.url, { path: bundle });
    assert.equal(plain.headers['content-encoding'], undefined);
    const cases = [
      ['gzip, deflate, br', 'br'],
      ['br;q=0.5', 'br'],
      ['gzip, deflate', undefined],
      ['br;q=0, gzip', undefined],
    ];
    for (const [accept, encoding] of cases) {
      const r = await raw(harness.url, { path: bundle, headers: { 'Accept-Encoding': accept } });
      assert.equal(r.status, 200, accept);
      assert.equal(r.headers['content-encoding'], encoding, accept);
      const body = encoding === 'br' ? brotliDecompressSync(r.body) : r.body;
      assert.ok(body.equals(plain.body), accept);
    }
    const page = await raw(harness.url, { headers: { 'Accept-Encoding': 'br' } });
    assert.equal(page.headers['content-encoding'], undefined);
    assert.match(page.body.toString(), /__kvlInstallBridge/);
  });
});
