import { describe, expect, it } from 'vitest';
import { deferred } from '../test/commandApiFake';
import { SKIPPED, StepQueue } from './stepQueue';

describe('the step queue', () => {
  it('runs steps one after another, a failing one included, in the order queued', async () => {
    const q = new StepQueue(() => '/r');
    const log: string[] = [];
    const gate = deferred<void>();
    const first = q.run('first', '/r', async () => {
      log.push('first begins');
      await gate.promise;
      log.push('first ends');
      throw new Error('first failed');
    });
    const second = q.run('second', '/r', async () => void log.push('second'));
    await Promise.resolve();
    expect(q.busy).toBe(true);
    gate.resolve();
    await expect(first).rejects.toThrow('first failed');
    await second;
    expect(log).toEqual(['first begins', 'first ends', 'second']);
    expect(q.busy).toBe(false);
  });

  it.each([
    ['the same folder, written with spaces', ' /r ', true],
    ['a folder left before the step began', '/old', false],
  ])('a step for %s runs: %s', async (_label, folder, runs) => {
    const q = new StepQueue(() => '/r');
    let ran = false;
    const answer = await q.run('flush', folder, async () => void (ran = true));
    expect(ran).toBe(runs);
    expect(answer === SKIPPED).toBe(!runs);
    expect(q.trace).toEqual([runs ? `flush ${folder}` : `skip flush ${folder}: folder left`]);
  });

  it('a step queued before a change of folder and run after it does nothing', async () => {
    let current = '/a';
    const q = new StepQueue(() => current);
    const change = q.run('folder', '/a', async () => void (current = '/b'));
    const late = q.run('read', '/a', async () => 'read');
    const next = q.run('read', '/b', async () => 'read');
    await change;
    expect([await late, await next]).toEqual([SKIPPED, 'read']);
    expect(q.trace).toEqual(['folder /a', 'skip read /a: folder left', 'read /b']);
  });
  it('steps queued with once wait as one behind a hung step, and queue again once it began', async () => {
    const q = new StepQueue(() => '/r');
    const gate = deferred<void>();
    let runs = 0;
    void q.run('write', '/r', () => gate.promise);
    const step = async () => ++runs;
    const waiting = [q.once('flush', '/r', step), q.once('flush', ' /r', step), q.once('flush', '/r', step)];
    const other = q.once('round', '/r', async () => 'round');
    gate.resolve();
    expect(await Promise.all(waiting)).toEqual([1, 1, 1]);
    expect(await other).toBe('round');
    expect(await q.once('flush', '/r', step)).toBe(2);
  });
});
