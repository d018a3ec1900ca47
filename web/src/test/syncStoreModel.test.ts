// The store model keeps the command layer's clock rule, which the controller tests rely on.
import { describe, expect, it } from 'vitest';
import { SyncStoreModel } from './syncStoreModel';

const DS = 'apps/kvl/library';
const T = 1_700_000_000_000;
const DAY = 24 * 3600 * 1000;
const stamp = (ms: number, count = 0, dev = 'z') => `${String(ms).padStart(15, '0')}-${String(count).padStart(6, '0')}-${dev}`;

describe('the store model clock', () => {
  it('own stamps keep rising across a restart with the wall clock set back', () => {
    const model = new SyncStoreModel();
    model.device('a', () => T).write('', DS, [{ r: 'x', f: 'name', v: 'first' }]);
    // The same data folder after a restart, its clock a day behind.
    model.device('a', () => T - DAY).write('', DS, [{ r: 'x', f: 'name', v: 'second' }]);
    expect(model.merged('/data/a/tavro-data/' + DS).x.name).toBe('second');
  });

  it.each([
    ['a day ahead', stamp(T + DAY), true],
    ['fifty years ahead', stamp(T + 50 * 365 * DAY), true],
    ['two hundred years ahead', stamp(T + 200 * 365 * DAY), false],
    ['a count out of range', `${String(T).padStart(15, '0')}-1000000-z`, false],
    ['a time out of range', `${T}-000000-z`, false],
  ])('a stamp %s: merged and followed %s, else a bad line', (_label, t, good) => {
    const model = new SyncStoreModel();
    const a = model.device('a', () => T);
    model.append(a.dir('', DS), 'z', [{ r: 'x', f: 'name', v: 'from z', t }]);
    const read = a.read('', DS);
    expect([read.records.x?.name, read.bad]).toEqual(good ? ['from z', 0] : [undefined, 1]);
    a.write('', DS, [{ r: 'y', f: 'name', v: 'after' }]);
    const own = model.folders.get(a.dir('', DS))!.logs.get('a')!;
    expect(own[0].t > t).toBe(good);
  });

  it('a relay round after everything was acknowledged pushes nothing, whatever the lead', () => {
    const model = new SyncStoreModel();
    const relay = model.relay('https://r');
    const a = model.device('a', () => T);
    model.append(a.dir('', DS), 'a', [{ r: 'x', f: 'name', v: 'ahead', t: stamp(T + 400 * DAY, 0, 'a') }]);
    expect(a.relayRound('', DS, 'https://r').up).toBe(1);
    expect(a.relayRound('', DS, 'https://r').up).toBe(0);
    expect(relay.ops).toHaveLength(1);
  });
});
