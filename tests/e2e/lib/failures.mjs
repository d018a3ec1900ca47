// What a failing browser case leaves behind: a screenshot of every page still open and the
// Playwright trace of what each page's context did during the case, in $KVL_ARTIFACTS
// (test-artifacts/ under scripts/run-e2e). Open a trace with `npx playwright show-trace <zip>`.
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const contexts = new Set();

export function artifactsDir() {
  return process.env.KVL_ARTIFACTS || join(tmpdir(), 'kvl-artifacts');
}

// Records a context from its first page on; a case's part of the record is a chunk of its own.
export async function watchContext(context) {
  if (contexts.has(context)) return;
  contexts.add(context);
  context.on('close', () => contexts.delete(context));
  try {
    await context.tracing.start({ snapshots: true, screenshots: false });
    await context.tracing.startChunk();
  } catch {
    contexts.delete(context);
  }
}

const fileName = (text) => text.replace(/[^\w.-]+/g, '_').slice(0, 120);

// After a case: a failure keeps each context's chunk and a screenshot of each page; a pass drops them.
export async function endCase(name, failed) {
  const stamp = fileName(name);
  if (failed) await mkdir(artifactsDir(), { recursive: true });
  let n = 0;
  for (const context of [...contexts]) {
    const at = n++;
    try {
      if (failed) {
        for (const [i, page] of context.pages().entries()) {
          await page.screenshot({ path: join(artifactsDir(), `failed-${stamp}-${at}-${i}.png`), timeout: 10_000 }).catch(() => {});
        }
        await context.tracing.stopChunk({ path: join(artifactsDir(), `failed-${stamp}-${at}.trace.zip`) });
      } else {
        await context.tracing.stopChunk();
      }
      await context.tracing.startChunk();
    } catch {
      // A context closing meanwhile has nothing more to give.
    }
  }
  if (failed && n) process.stderr.write(`# screenshots and traces of "${name}" in ${artifactsDir()}\n`);
}
