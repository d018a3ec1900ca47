import { describe, expect, it } from 'vitest';
import { FolderLeft, queueRounds } from './passRounds';
import { StepQueue } from './stepQueue';

const never = () => new Promise<never>(() => undefined);
const settled = async (p: Promise<unknown>) => {
  let state = 'waiting';
  p.then(
    () => (state = 'answered'),
    (e: unknown) => (state = e instanceof FolderLeft ? 'folder left' : 'failed'),
  );
  for (let i = 0; i < 3; i++) await new Promise((go) => setTimeout(go, 0));
  return state;
};

describe('the rounds of a pass', () => {
  it.each<[string, { hub?: 'ok' | 'fails' | 'hangs'; relay?: 'ok' | 'hangs'; leave?: boolean }, { any: boolean; hub: string; done: string; relayRan: boolean }]>([
    ['none', {}, { any: false, hub: 'answered', done: 'answered', relayRan: false }],
    ['a hub that fails answers its error, and the relay round runs after it', { hub: 'fails', relay: 'ok' }, { any: true, hub: 'answered', done: 'answered', relayRan: true }],
    ['a hub that hangs holds the relay round behind it', { hub: 'hangs', relay: 'ok' }, { any: true, hub: 'waiting', done: 'waiting', relayRan: false }],
    ['a relay that hangs leaves the hub answered', { hub: 'ok', relay: 'hangs' }, { any: true, hub: 'answered', done: 'waiting', relayRan: true }],
    ['a folder left before they begin runs neither', { hub: 'ok', relay: 'ok', leave: true }, { any: true, hub: 'folder left', done: 'folder left', relayRan: false }],
  ])('%s', async (_label, c, want) => {
    let folder = '/a';
    const net = new StepQueue(() => folder);
    const store = new StepQueue(() => folder);
    let relayRan = false;
    const hub = c.hub && (c.hub === 'hangs' ? never : c.hub === 'fails' ? () => Promise.reject(new Error('network: timed out')) : () => Promise.resolve());
    const relay =
      c.relay &&
      (() => {
        relayRan = true;
        return c.relay === 'hangs' ? never() : Promise.resolve(0);
      });
    if (c.leave) folder = '/b';
    const rounds = queueRounds(net, '/a', hub, relay);
    expect(rounds.any).toBe(want.any);
    expect(await settled(rounds.hub)).toBe(want.hub);
    expect(await settled(rounds.done)).toBe(want.done);
    expect(relayRan).toBe(want.relayRan);
    if (c.hub === 'fails') expect(String(await rounds.hub)).toBe('Error: network: timed out');
    // Whatever the rounds do, a store step runs at once.
    expect(await settled(store.run('flush', folder, async () => 'written'))).toBe('answered');
  });
});
