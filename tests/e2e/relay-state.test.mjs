// The relay's cursor through kvl-harness, without a page: a folder change leaves nothing of the
// old folder's stream running and the new folder gets every line, and a relay restarted empty
// before this device's first successful round loses none of its new lines.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import { startFakeService, startHarness, until } from './lib/index.mjs';

const DS = 'kvl.library';
const DATASET = 'apps/kvl/library';

/** A field line of device dev-b, as its store writes it; `n` orders the stamps. */
const line = (n) => `{"r":"r${n}","f":"name","v":"w${n}","t":"2024-05-01T09:00:00.${String(n).padStart(3, '0')}Z/0000/dev-b"}`;

/** Every file below a folder with its text, in name order. */
async function treeText(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  const files = entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name)).sort();
  return (await Promise.all(files.map(async (f) => `${f}\n${await readFile(f, 'utf8')}`))).join('\n');
}

const holds = async (root, numbers) => {
  const text = await treeText(root);
  return numbers.every((n) => text.includes(line(n)));
};

describe('the relay state through kvl-harness', () => {
  let relay;
  const folders = [];
  const harnesses = [];

  const control = async (body) => (await fetch(`${relay.url}/__control`, { method: 'POST', body: JSON.stringify(body) })).json();
  const add = async (...numbers) => {
    for (const n of numbers) await control({ action: 'add_op', ds: DS, dev: 'dev-b', line: line(n) });
  };
  const folder = async () => {
    const made = await mkdtemp(join(tmpdir(), 'kvl-relay-state-'));
    folders.push(made);
    return made;
  };
  const harness = async (options) => {
    const started = await startHarness(options);
    harnesses.push(started);
    return started;
  };
  const ok = async (h, command, args) => {
    const answer = await h.invoke(command, args);
    assert.equal(answer.status, 200, `${command}: ${answer.text}`);
    return answer.body;
  };

  before(async () => {
    relay = await startFakeService('fake-relay');
  });

  after(async () => {
    for (const h of harnesses) await h.stop();
    for (const f of folders) await rm(f, { recursive: true, force: true });
    relay?.stop();
  });

  it('a folder change stops the old folder’s stream and the new folder gets every line', async () => {
    const h = await harness();
    const [e1, e2] = [await folder(), await folder()];
    const on = (root) => ({ root, ds: DATASET, url: relay.url });
    await ok(h, 'relay_round', on(e1));
    await ok(h, 'relay_stream_start', on(e1));
    await add(1);
    await until('the live line in the first folder', () => holds(e1, [1]));

    await add(2); // sent while the folder changes
    await ok(h, 'tavsync_adopt', { from: e1, to: e2, ds: DATASET });
    const left = await treeText(e1);
    // The relay learns that a stream went only when its next write fails: hints are written.
    await until('the first folder’s stream to end', async () => {
      await control({ action: 'hint', ds: DS });
      return (await control({ action: 'open_streams' })).open === 0;
    });
    await add(3); // sent after the change

    await ok(h, 'relay_round', on(e2));
    assert.ok(await holds(e2, [1, 2, 3]), await treeText(e2));
    await ok(h, 'relay_stream_start', on(e2));
    await add(4);
    await until('the live line in the new folder', () => holds(e2, [1, 2, 3, 4]));
    assert.equal(await treeText(e1), left, 'the old folder changed after the folder change');
  });

  it('a relay restarted empty before the first successful round loses no line', async () => {
    // Rounds fail while the stream works; the relay then restarts with a new store.
    await control({ action: 'reset_epoch', ds: DS });
    await control({ action: 'reject', path: '/v1/pull', status: 503, error: 'busy' });
    const h = await harness();
    const root = await folder();
    const on = { root, ds: DATASET, url: relay.url };
    assert.notEqual((await h.invoke('relay_round', on)).status, 200);
    await ok(h, 'relay_stream_start', on);
    await add(11, 12, 13, 14, 15);
    await until('the old store’s lines', () => holds(root, [11, 12, 13, 14, 15]));

    // Restarted and filled while the stream is away: it hears the new store only by asking.
    await control({ action: 'reject', path: '/v1/stream', status: 503, error: 'restarting' });
    await control({ action: 'reset_epoch', ds: DS });
    await control({ action: 'close_streams' });
    await add(21, 22, 23, 24, 25, 26, 27);
    await control({ action: 'clear_answers' });
    await control({ action: 'reject', path: '/v1/pull', status: 503, error: 'busy' });
    await until('every line of the new store, by the stream', () => holds(root, [21, 22, 23, 24, 25, 26, 27]));
    await control({ action: 'clear_answers' });
  });

  it('a round after a restart loses no line of a store newer than the saved cursor', async () => {
    // The state file as the stream left it before this build: a cursor without an epoch, under
    // the name every root shared.
    await control({ action: 'reset_epoch', ds: DS });
    await add(21, 22, 23, 24, 25, 26, 27);
    const data = await folder();
    const key = createHash('sha256').update(`${relay.url}\n${DATASET}`).digest('hex').slice(0, 12);
    await writeFile(join(data, `relay-${key}.json`), '{"epoch":"","acked":"","cursor":5}');
    const later = await harness({ data });
    const other = await folder();
    await ok(later, 'relay_round', { root: other, ds: DATASET, url: relay.url });
    assert.ok(await holds(other, [21, 22, 23, 24, 25, 26, 27]), await treeText(other));
  });
});
