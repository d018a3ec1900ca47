import { describe, expect, it, vi } from 'vitest';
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

describe('a step that leaves a folder, behind a store command that does not answer', () => {
  type When = 'before the leave' | 'after the leave' | 'never';
  it.each<[string, When, boolean]>([
    ['the command stalled before the leave was queued', 'before the leave', true],
    ['the command stalls while the leave waits', 'after the leave', true],
    ['the command answers in time', 'never', false],
  ])('%s', async (_label, stalls, abandoned) => {
    vi.useFakeTimers();
    try {
      const told: string[] = [];
      const q = new StepQueue(() => '/r', { stalled: () => told.push('stalled'), answered: () => told.push('answered') }, 1_000);
      const answer = deferred<string>();
      const after: string[] = [];
      let landed = 0;
      const hung = q.run('write', '/r', async () => {
        const got = await q.command(answer.promise, () => landed++);
        after.push(got);
        return got;
      });
      const waiting = q.once('flush', '/r', async () => 'flushed');
      await vi.advanceTimersByTimeAsync(stalls === 'before the leave' ? 1_000 : 10);
      let wasStalled: boolean | undefined;
      const left = q.leave('folder', '/r', async (stalled) => void (wasStalled = stalled));
      await vi.advanceTimersByTimeAsync(stalls === 'after the leave' ? 1_000 : 10);
      if (stalls === 'never') answer.resolve('late');
      await left;
      expect([wasStalled, await hung, await waiting]).toEqual(abandoned ? [true, SKIPPED, SKIPPED] : [false, 'late', 'flushed']);
      // The abandoned step's answer, when it comes, goes nowhere: the rest of it never runs.
      answer.resolve('late');
      await vi.advanceTimersByTimeAsync(0);
      expect(after).toEqual(abandoned ? [] : ['late']);
      // ...but an answer that landed is told, once, as nothing else of the step will tell it.
      expect(landed).toBe(abandoned ? 1 : 0);
      expect(told).toEqual(abandoned ? ['stalled'] : []);
      expect(q.trace.some((l) => l === 'abandon write /r: folder not answering')).toBe(abandoned);
      expect(q.busy).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a leave passed over (its folder left first) holds nothing of that folder once it is current again', async () => {
    vi.useFakeTimers();
    try {
      let current = '/a';
      const q = new StepQueue(() => current, undefined, 1_000);
      void q.run('write', '/a', () => q.command(new Promise<never>(() => undefined)));
      const first = q.leave('folder', '/a', async () => void (current = '/b'));
      const second = q.leave('folder', '/a', async () => void (current = '/c'));
      await vi.advanceTimersByTimeAsync(1_000);
      expect([await first, await second]).toEqual([undefined, SKIPPED]);
      await q.leave('folder', '/b', async () => void (current = '/a'));
      expect(await q.run('read', '/a', async () => 'read')).toBe('read');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a command that stalls with no leave waiting goes on when it answers, and says so', async () => {
    vi.useFakeTimers();
    try {
      const told: string[] = [];
      const q = new StepQueue(() => '/r', { stalled: () => told.push('stalled'), answered: () => told.push('answered') }, 1_000);
      const answer = deferred<string>();
      const step = q.run('read', '/r', () => q.command(answer.promise));
      await vi.advanceTimersByTimeAsync(5_000);
      answer.resolve('read');
      expect(await step).toBe('read');
      expect(told).toEqual(['stalled', 'answered']);
      // Once answered, a later leave of the folder runs its steps as usual.
      expect(await q.leave('close', '/r', async (stalled) => stalled)).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
