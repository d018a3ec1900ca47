// Starts the fakes of the outside services (album art, ...) built beside kvl-harness.
//
//   const services = await startFakeServices();
//   services.endpoints                 // {itunes: 'http://127.0.0.1:PORT', ...} for startHarness
//   await services.requests('itunes')  // [{path, query}] the fake has served, in order
//   services.stop();
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

export function fakeServicesBinary() {
  if (process.env.KVL_FAKE_SERVICES) return process.env.KVL_FAKE_SERVICES;
  const build = dirname(process.env.KVL_HARNESS ?? '');
  return [join(build, 'tests', 'fake-services'), join(build, 'fake-services')].find((p) => existsSync(p));
}

export async function startFakeServices() {
  const binary = fakeServicesBinary();
  if (!binary) throw new Error('fake-services not found beside kvl-harness');
  const child = spawn(binary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const endpoints = await new Promise((resolve, reject) => {
    const found = {};
    const timer = setTimeout(() => reject(new Error('fake-services did not start')), 30_000);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /^([a-z0-9]+)=(http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) found[match[1]] = match[2];
      else if (line === 'ready') {
        clearTimeout(timer);
        lines.close();
        resolve(found);
      } else {
        clearTimeout(timer);
        reject(new Error(`fake-services printed: ${line}`));
      }
    });
    child.once('error', reject);
  });
  return {
    endpoints,
    requests: async (name) => (await fetch(`${endpoints[name]}/__requests`)).json(),
    stop: () => child.kill('SIGTERM'),
  };
}
