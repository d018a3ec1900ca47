// The sync controller's transports on their own: the relay rounds and their tries again, the live
// stream, the GitHub round, with the commands faked and the timers fake.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RelayRoundResult } from '../shell/commandTypes';
import { defaultSettings } from '../shell/settingsDefaults';
import { HubRounds } from './hubRounds';
import { RELAY_RETRY_FIRST_MS, RELAY_RETRY_MAX_MS } from './later';
import { LiveStream } from './liveStream';
import { RelayRounds } from './relayRounds';
import { StepQueue } from './stepQueue';
import { SyncStatus } from './syncStatus.svelte';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const ok = (down = 0): RelayRoundResult => ({ up: 1, down, gap: false });

/** Relay rounds whose answers are taken in turn from `answers` (a text is a failure). */
function relayRounds(answers: (RelayRoundResult | string)[]) {
  const status = new SyncStatus();
  const at: number[] = [];
  const start = Date.now();
  const relayRound = vi.fn(async () => {
    at.push(Date.now() - start);
    const a = answers.shift() ?? ok();
    if (typeof a === 'string') throw a;
    return a;
  });
  const run = vi.fn();
  const reopen = vi.fn();
  const host = { api: { relayRound }, status, steps: new StepQueue(() => '/r'), now: Date.now, url: () => 'https://relay.example/r', root: () => '/r', run, reopen };
  const relay: RelayRounds = new RelayRounds({ ...host, round: () => relay.round('/r') });
  return { relay, status, at, run, reopen };
}

describe('the relay rounds', () => {
  it.each<[string, (RelayRoundResult | string)[], number[]]>([
    ['a round that fails is tried again alone, twice as long each time', ['down', 'down', 'down'], [0, 2_000, 6_000, 14_000, 15_000]],
    ['once a try answers, one more round offers the rest, then none', ['down', ok()], [0, 2_000, 3_000]],
    ['a round that answers asks for no other', [ok()], [0]],
  ])('%s', async (_label, answers, times) => {
    const { relay, at } = relayRounds(answers);
    await relay.alone();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(at).toEqual(times);
  });

  it('waits at most a minute between tries', async () => {
    const { relay, at } = relayRounds(Array(12).fill('down'));
    await relay.alone();
    await vi.advanceTimersByTimeAsync(10 * RELAY_RETRY_MAX_MS);
    const waits = at.slice(1).map((t, i) => t - at[i]);
    expect(waits[0]).toBe(RELAY_RETRY_FIRST_MS);
    expect(Math.max(...waits)).toBe(RELAY_RETRY_MAX_MS);
  });

  it.each<[string, number, string[][]]>([
    ['a round alone that brought lines down has the dataset read', 3, [['relay-live']]],
    ['a round alone that brought nothing reads nothing', 0, []],
  ])('%s', async (_label, down, runs) => {
    const { relay, run, status } = relayRounds([ok(down)]);
    await relay.alone();
    expect([run.mock.calls, status.relayMsg]).toEqual([runs, `↑1 ↓${down}`]);
  });

  it('a round that gets through while the stream is down opens the stream again', async () => {
    const { relay, status, reopen } = relayRounds([ok()]);
    status.relayLive = true;
    status.relayDown = true;
    await relay.alone(false);
    expect(reopen).toHaveBeenCalledTimes(1);
  });

  it('a lost stream tries a round later unless one is pending; another address ends the tries', async () => {
    const { relay, at } = relayRounds([]);
    relay.schedule();
    relay.lost();
    await vi.advanceTimersByTimeAsync(5_000);
    // The pending round of a pass (run, not counted here) stayed; no try alone was added.
    expect(at).toEqual([]);
    relay.lost();
    relay.reset();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(at).toEqual([]);
  });
});

/** A live stream over fake commands, its events told by hand. */
function stream(startFails = false) {
  const status = new SyncStatus();
  const calls: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const api = {
    relayStreamStart: vi.fn(async (root: string) => {
      calls.push(`start ${root}`);
      if (startFails) throw 'relay refused';
      return null;
    }),
    relayStreamStop: vi.fn(async () => void calls.push('stop')),
  };
  const host = {
    ...{ api, status, url: () => 'https://relay.example/r', listen: (e: string, h: (p: unknown) => void) => handlers.set(e, h) },
    ...{ arrived: vi.fn(), back: vi.fn(), lost: vi.fn() },
  };
  return { live: new LiveStream(host as never), status, calls, handlers, host };
}

describe('the live stream', () => {
  it.each<[string, boolean, boolean, string[], boolean]>([
    ['wanted: opened on the folder named', false, true, ['start /r'], true],
    ['not wanted while open: closed', true, false, ['stop'], false],
    ['not wanted while closed: nothing', false, false, [], false],
  ])('%s', async (_label, liveBefore, wanted, calls, liveAfter) => {
    const s = stream();
    s.status.relayLive = liveBefore;
    await s.live.set('/r', wanted);
    expect([s.calls, s.status.relayLive]).toEqual([calls, liveAfter]);
  });

  it('a start that fails is shown, and the stream counts as asked for', async () => {
    const s = stream(true);
    await s.live.set('/r', true);
    expect([s.status.relayMsg, s.status.relayLive]).toEqual(['⚠ relay refused', true]);
  });

  it('listens once; lines arriving start a read; a loss and a return are told', async () => {
    const s = stream();
    await s.live.listen();
    await s.live.listen();
    expect([...s.handlers.keys()]).toEqual(['relay-changed', 'relay-stream']);
    s.handlers.get('relay-changed')!({});
    expect(s.host.arrived).toHaveBeenCalledTimes(1);
    const said = s.handlers.get('relay-stream')!;
    // Not asked for: what it says is passed over.
    said(0);
    expect(s.host.lost).not.toHaveBeenCalled();
    await s.live.set('/r', true);
    said(200);
    expect([s.status.relayConnected, s.host.back.mock.calls.length]).toEqual([true, 0]);
    said(0);
    expect([s.status.relayConnected, s.status.relayDown, s.host.lost.mock.calls.length]).toEqual([false, true, 1]);
    said(204);
    expect([s.status.relayConnected, s.status.relayDown, s.host.back.mock.calls.length]).toEqual([true, false, 1]);
  });
});

describe('the GitHub round', () => {
  function hub(answer: () => Promise<unknown>, on = true) {
    const status = new SyncStatus();
    const settings = { s: { ...defaultSettings(), hub: { on, owner: ' me ', repo: ' lib ', branch: ' ', dir: ' sync ' } } };
    const tavsyncGh = vi.fn(answer);
    const run = vi.fn();
    const rounds = new HubRounds({ api: { tavsyncGh } as never, status, settings, now: Date.now, on: () => on, run });
    return { rounds, status, tavsyncGh, run };
  }

  it.each<[string, () => Promise<unknown>, string, number]>([
    ['an answer is counted and shown', async () => ({ up: 2, down: 3, files: 4, retry: 0 }), '↑2 ↓3', 4],
    ['a failure is shown and thrown', async () => Promise.reject('token refused'), '⚠ token refused', 0],
  ])('%s', async (_label, answer, msg, files) => {
    const h = hub(answer);
    await h.rounds.round('/r').catch(() => undefined);
    expect(h.tavsyncGh).toHaveBeenCalledWith('/r', 'apps/kvl/library', 'me', 'lib', 'main', 'sync');
    expect([h.status.hubMsg, h.status.hubFiles, h.rounds.due]).toEqual([msg, files, false]);
    vi.advanceTimersByTime(60_001);
    expect(h.rounds.due).toBe(true);
  });

  it('a round asked for later runs as one pass, and not while the hub is off', async () => {
    const on = hub(async () => null);
    on.rounds.schedule(500);
    on.rounds.schedule(500);
    const off = hub(async () => null, false);
    off.rounds.schedule(500);
    await vi.advanceTimersByTimeAsync(1_000);
    expect([on.run.mock.calls, off.run.mock.calls]).toEqual([[['hub']], []]);
  });
});
