// The dataset signature command through kvl-harness: the text the sync controller polls, and
// the plain error texts it shows.
import assert from 'node:assert/strict';
import { mkdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { startHarness } from './lib/index.mjs';

describe('tavsync_sig through kvl-harness', () => {
  let harness;

  before(async () => {
    harness = await startHarness();
  });

  after(async () => {
    await harness?.stop();
  });

  it('signs the default root in the data folder and changes with a log', async () => {
    const args = { root: ' ', ds: 'apps/kvl/library' };
    const empty = await harness.invoke('tavsync_sig', args);
    assert.equal(empty.status, 200, empty.text);
    assert.equal(empty.text, '""');

    const log = join(harness.dataDir, 'tavro-data', 'apps', 'kvl', 'library', 'log');
    await mkdir(join(log, '_history'), { recursive: true });
    await writeFile(join(log, 'desk-pc-1a2b.jsonl'), '{"tavro":"log","v":1}\n');
    await writeFile(join(log, 'notes.txt'), 'not a log');
    const info = await stat(join(log, 'desk-pc-1a2b.jsonl'));
    const signed = await harness.invoke('tavsync_sig', args);
    assert.equal(signed.body, `desk-pc-1a2b.jsonl:22:${Math.floor(info.mtimeMs)};`);
    assert.equal((await harness.invoke('tavsync_sig', args)).text, signed.text);
  });

  it('answers the plain error texts', async () => {
    const cases = [
      [{ root: '/abs', ds: 'Apps/kvl' }, 'bad dataset: Apps/kvl'],
      [{ root: 'Sync', ds: 'apps/kvl/library' }, '절대 경로(또는 ~/…)를 입력하세요'],
      [{ root: '/abs' }, 'invalid args `ds` for command `tavsync_sig`: command tavsync_sig missing required key ds'],
    ];
    for (const [args, text] of cases) {
      const answer = await harness.invoke('tavsync_sig', args);
      assert.notEqual(answer.status, 200, JSON.stringify(args));
      assert.equal(answer.text, text, JSON.stringify(args));
    }
  });
});
