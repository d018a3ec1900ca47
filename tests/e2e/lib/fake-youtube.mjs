// Starts the fake YouTube (built beside kvl-harness) for one browser test.
//
//   const fake = await startFakeYouTube();                    // fake.url, fake.stop()
//   const fake = await startFakeYouTube(['--embed-media']);   // the player stub plays real audio
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

export function fakeYouTubeBinary() {
  if (process.env.KVL_FAKE_YOUTUBE) return process.env.KVL_FAKE_YOUTUBE;
  const build = dirname(process.env.KVL_HARNESS ?? '');
  return [join(build, 'tests', 'fake-youtube'), join(build, 'fake-youtube')].find((p) => existsSync(p));
}

export async function startFakeYouTube(args = []) {
  const binary = fakeYouTubeBinary();
  if (!binary) throw new Error('fake-youtube not found beside kvl-harness');
  const child = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fake-youtube did not start')), 10_000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`fake-youtube printed: ${line}`));
    });
    child.once('error', reject);
  });
  return { url, stop: () => child.kill('SIGTERM') };
}
