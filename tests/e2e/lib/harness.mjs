// Starts kvl-harness for one browser test.
//
//   const harness = await startHarness({ data: { 'settings.json': '{}' }, endpoints: { youtube: fake.url } });
//   harness.url      // "http://127.0.0.1:PORT" (no trailing slash)
//   harness.dataDir  // the fresh data folder (removed by stop() unless KVL_KEEP_DATA is set)
//   await harness.invoke('app_platform')          // {status, type, text, body} straight over HTTP
//   await harness.dialogAnswers(['/tmp/x.json'])  // answers for the next open/save/confirm dialogs
//   await harness.openedUrls(); await harness.clipboard(); await harness.emit('relay-changed', 3);
//   await harness.stop();
//
// Options: data (a folder path to use as is, or {fileName: text} written into a fresh folder),
// endpoints ({service: baseUrl}, see `kvl-harness --help`), secrets ('memory', the default).
// The binary is process.env.KVL_HARNESS (scripts/run-e2e sets it).
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const START_TIMEOUT_MS = 30_000;

export async function startHarness({ data, endpoints = {}, secrets = 'memory' } = {}) {
  const binary = process.env.KVL_HARNESS;
  if (!binary) throw new Error('KVL_HARNESS is not set (run through scripts/run-e2e)');

  let dataDir;
  let ownDir = false;
  if (typeof data === 'string') {
    dataDir = data;
  } else {
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-e2e-'));
    ownDir = true;
    for (const [name, text] of Object.entries(data ?? {})) await writeFile(join(dataDir, name), text);
  }

  const args = ['--port', '0', '--data', dataDir, '--secrets', secrets];
  for (const [name, url] of Object.entries(endpoints)) args.push('--endpoint', `${name}=${url}`);
  // The harness reaches the fakes on loopback directly, never through a proxy of the machine.
  const env = { ...process.env, NO_PROXY: '*', no_proxy: '*' };
  for (const name of ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[name];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const fail = (why) => {
      child.kill('SIGKILL');
      reject(new Error(`kvl-harness ${why}\n${stderr}`));
    };
    const timer = setTimeout(() => fail('did not start in time'), START_TIMEOUT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else fail(`printed an unexpected first line: ${line}`);
    });
    child.once('error', (error) => fail(`could not start: ${error.message}`));
    exited.then(({ code, signal }) => fail(`exited early (${code ?? signal})`));
  });

  async function request(method, path, body) {
    const response = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const type = response.headers.get('content-type') ?? '';
    const text = await response.text();
    return { status: response.status, type, headers: response.headers, text, body: type.startsWith('application/json') ? JSON.parse(text) : text };
  }

  // Test routes must work; a failure here is the harness's, not the page's.
  async function checked(method, path, body) {
    const response = await request(method, path, body);
    if (response.status !== 200) throw new Error(`kvl-harness ${path}: HTTP ${response.status}: ${response.text}`);
    return response.body;
  }

  let stopped = null;
  return {
    url,
    dataDir,
    process: child,
    stderr: () => stderr,
    invoke: (command, args = {}) => request('POST', `/invoke/${encodeURIComponent(command)}`, args),
    shell: (op, args = {}) => request('POST', `/shell/${encodeURIComponent(op)}`, args),
    dialogAnswers: (answers) => checked('POST', '/test/dialog-answers', answers),
    openedUrls: () => checked('GET', '/test/opened-urls'),
    clipboard: () => checked('GET', '/test/clipboard'),
    emit: (event, payload = null) => checked('POST', '/test/event', { event, payload }),
    // Ends the harness (SIGTERM, then SIGKILL after 5 s) and removes the folder it made.
    // Resolves to the exit {code, signal}.
    stop() {
      stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        const result = await exited;
        clearTimeout(timer);
        if (ownDir && !process.env.KVL_KEEP_DATA) await rm(dataDir, { recursive: true, force: true });
        return result;
      })();
      return stopped;
    },
  };
}
