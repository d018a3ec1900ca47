// Starts one of the fake outside services built beside kvl-harness (fake-youtube,
// fake-translate, ...) and answers its address.
//
//   const fake = await startFakeService('fake-translate');
//   fake.url     // "http://127.0.0.1:PORT"
//   fake.stop();
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

// Fakes are built under tests/ of the build folder; KVL_FAKE_<NAME> overrides the path.
function fakeBinary(name) {
  const override = process.env[`KVL_${name.replace(/-/g, '_').toUpperCase()}`];
  if (override) return override;
  const build = dirname(process.env.KVL_HARNESS ?? '');
  return [join(build, 'tests', name), join(build, name)].find((p) => existsSync(p));
}

export async function startFakeService(name) {
  const binary = fakeBinary(name);
  if (!binary) throw new Error(`${name} not found beside kvl-harness`);
  const child = spawn(binary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 10_000);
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
