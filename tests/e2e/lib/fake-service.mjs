// Starts one of the fake outside services built beside kvl-harness that print one address
// (fake-youtube, fake-translate) and answers it.
//
//   const fake = await startFakeService('fake-translate');   // fake.url, fake.stop()
//   const fake = await startFakeService('fake-youtube', ['--embed-media']);
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

// Fakes are built under tests/ of the build folder; KVL_FAKE_<NAME> (fake-youtube:
// KVL_FAKE_YOUTUBE) overrides the path.
export function fakeBinary(name) {
  const override = process.env[`KVL_${name.replace(/-/g, '_').toUpperCase()}`];
  if (override) return override;
  const build = dirname(process.env.KVL_HARNESS ?? '');
  return [join(build, 'tests', name), join(build, name)].find((p) => existsSync(p));
}

export async function startFakeService(name, args = []) {
  const binary = fakeBinary(name);
  if (!binary) throw new Error(`${name} not found beside kvl-harness`);
  const child = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 30_000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`${name} printed: ${line}`));
    });
    child.once('error', reject);
  });
  return { url, stop: () => child.kill('SIGTERM') };
}

// YouTube (or any service) stand-in whose every look-up fails: names stay as typed and nothing
// leaves the machine.
export function startNotFoundService() {
  const server = createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}
