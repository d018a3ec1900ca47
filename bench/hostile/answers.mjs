// Hostile answers from every outside service, through the commands that read them: a fake
// service on 127.0.0.1 answers every path with one hostile body, kvl-harness points every
// service at it, and each command runs once alone and six times at once while the harness's
// peak resident memory is read from /proc. Ends with the idle memory after a long run.
// Usage: node bench/hostile/answers.mjs <kvl-harness> [rounds]
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const [harnessPath, roundsText] = process.argv.slice(2);
if (!harnessPath) {
  console.error('usage: answers.mjs <kvl-harness> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsText ?? 150);

const deep = (n) => '['.repeat(n) + ']'.repeat(n);
const d = deep(200_000);
const bodies = {
  'deep under read keys': Buffer.from(
    `{"data":[{"title":"T","artist":${d},"cover_xl":"x"}],"results":[${d}],"choices":[${d}],` +
      `"query":${d},"response":${d},"lyrics":${d},"status":${d}}`,
  ),
  'gzipped 32 MB of brackets': gzipSync(deep(16_000_000)),
  '32 MB flat array': gzipSync('[' + '0,'.repeat(15_999_999) + '0]'),
};
let body = null;
let gzipped = false;
const fake = createServer((req, res) => {
  req.resume();
  res.writeHead(200, {
    'Content-Type': 'application/json',
    ...(gzipped ? { 'Content-Encoding': 'gzip' } : {}),
  });
  res.end(body);
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const fakeUrl = `http://127.0.0.1:${fake.address().port}`;

const services = [
  'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'lrclib', 'netease', 'lyricsovh',
  'chartlyrics', 'genius', 'google-translate', 'mymemory', 'lingva-1', 'lingva-2', 'lingva-3',
  'lingva-4', 'microsoft-translator', 'papago', 'deepl', 'deepl-free', 'google-cloud-translate',
  'openrouter', 'youtube', 'wikipedia-ko', 'wikipedia-en', 'namu', 'songfacts', 'songtell', 'freellmapi',
];
const data = mkdtempSync(join(tmpdir(), 'kvl-hostile-'));
let harness;
let harnessUrl;
async function startHarness() {
  harness = spawn(
    harnessPath,
    ['--data', data, '--secrets', 'memory', ...services.flatMap((s) => ['--endpoint', `${s}=${fakeUrl}`])],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, NO_PROXY: '*', no_proxy: '*' } },
  );
  harnessUrl = await new Promise((resolve) => {
    harness.stdout.on('data', (chunk) => {
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(String(chunk));
      if (m) resolve(m[1]);
    });
  });
  await invoke('secret_save', { account: 'microsoft', key: 'k' });
  await invoke('secret_save', { account: 'openrouter', key: 'k' });
}
// Six calls at once (KVL_HOSTILE_SIX=0 leaves them out, for builds that would take gigabytes).
const withSix = process.env.KVL_HOSTILE_SIX !== '0';

const status = () => readFileSync(`/proc/${harness.pid}/status`, 'utf8');
const kb = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]);
const mb = (k) => Math.round(k / 1024);
const resetPeak = () => writeFileSync(`/proc/${harness.pid}/clear_refs`, '5');

// A harness that dies (a crash on an answer) is reported and started again.
async function invoke(name, args) {
  const started = performance.now();
  try {
    const res = await fetch(`${harnessUrl}/invoke/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    return { ms: Math.round(performance.now() - started), text: text.slice(0, 90).replace(/\s+/g, ' ') };
  } catch {
    const code = await new Promise((r) => (harness.exitCode !== null || harness.signalCode ? r(harness.signalCode ?? harness.exitCode) : harness.once('exit', (c, sig) => r(sig ?? c))));
    await startHarness();
    return { ms: Math.round(performance.now() - started), text: `HARNESS DIED (${code})`, died: true };
  }
}

await startHarness();
const commands = [
  ['art', 'album_art', { artist: 'A', title: 'T', size: 1000, order: ['itunes', 'deezer', 'caa'] }],
  ['lyrics', 'fetch_lyrics', { artist: 'A', title: 'T', site: 'lyricsovh' }],
  ['lyrics', 'search_lyrics', { artist: 'A', title: 'T' }],
  ['translation', 'translate_text', { text: 'a', provider: 'google' }],
  ['translation', 'translate_text', { text: 'a', provider: 'microsoft' }],
  ['models and chat', 'ai_list_models', { baseUrl: fakeUrl, keyAccount: 'openrouter' }],
  ['models and chat', 'ai_chat_once', { baseUrl: fakeUrl, keyAccount: 'openrouter', model: 'm', prompt: 'p' }],
  ['facts', 'fetch_song_facts', { artist: 'A', title: 'T', provider: 'genius' }],
  ['knowledge', 'fetch_knowledge', { query: 'q', provider: 'wikipedia-ko' }],
  ['knowledge', 'track_album', { artist: 'A', title: 'T' }],
  ['gateway', 'fla_connect', { base: fakeUrl, key: 'k' }],
  ['gateway', 'fla_status', { savedBase: '' }],
];

const startRss = kb('VmRSS');
console.log(`harness at start: ${mb(startRss)} MB resident`);
for (const [bodyName, bytes] of Object.entries(bodies)) {
  body = bytes;
  gzipped = bodyName !== 'deep under read keys';
  console.log(`\n== ${bodyName} (${Math.round(bytes.length / 1024)} KB on the wire)`);
  for (const [family, name, args] of commands) {
    const before = kb('VmRSS');
    resetPeak();
    const one = await invoke(name, args);
    const peakOne = one.died ? NaN : kb('VmHWM') - before;
    let peakSix = NaN;
    let slowest = NaN;
    if (withSix && !one.died) {
      const beforeSix = kb('VmRSS');
      resetPeak();
      const six = await Promise.all(Array.from({ length: 6 }, () => invoke(name, args)));
      peakSix = six.some((r) => r.died) ? NaN : kb('VmHWM') - beforeSix;
      slowest = Math.max(...six.map((r) => r.ms));
    }
    console.log(
      `${family.padEnd(16)} ${name.padEnd(17)} one: +${String(mb(peakOne)).padStart(5)} MB ${String(one.ms).padStart(6)} ms` +
        `   six: +${String(mb(peakSix)).padStart(5)} MB ${String(slowest).padStart(6)} ms   ${one.text}`,
    );
  }
}

// Answers stopped at the 32 MB cap of the page fetches, then the idle process.
body = gzipSync('x'.repeat(40_000_000));
gzipped = true;
const rssBefore = kb('VmRSS');
for (let i = 0; i < rounds; i += 6) {
  await Promise.all(Array.from({ length: 6 }, () => invoke('yt_search', { query: 'q', pageToken: '' })));
}
const after = await invoke('yt_search', { query: 'q', pageToken: '' });
await new Promise((r) => setTimeout(r, 2000));
console.log(`\nidle after ${rounds} answers at the 32 MB cap (${after.text}): ${mb(kb('VmRSS'))} MB resident` +
  ` (before them ${mb(rssBefore)} MB, at start ${mb(startRss)} MB)`);

harness.kill('SIGTERM');
fake.close();
rmSync(data, { recursive: true, force: true });
