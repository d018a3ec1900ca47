// The store model keeps the command layer's clock rule, which the controller tests rely on.
import { describe, expect, it } from 'vitest';
import { SyncStoreModel } from './syncStoreModel';

const DS = 'apps/kvl/library';
const T = 1_700_000_000_000;
const DAY = 24 * 3600 * 1000;
const CENTURY = 36_525 * DAY;
const stamp = (ms: number, count = 0, dev = 'z') => `${String(ms).padStart(15, '0')}-${String(count).padStart(6, '0')}-${dev}`;

describe('the store model clock', () => {
  it('own stamps keep rising across a restart with the wall clock set back', () => {
    const model = new SyncStoreModel();
    model.device('a', () => T).write('', DS, [{ r: 'x', f: 'name', v: 'first' }]);
    // The same data folder after a restart, its clock a day behind.
    model.device('a', () => T - DAY).write('', DS, [{ r: 'x', f: 'name', v: 'second' }]);
    expect(model.merged('/data/a/tavro-data/' + DS).x.name).toBe('second');
  });

  // A clock reset to 1970 judges as a right one: no line is good on one device and bad on another.
  it.each([
    ['a day ahead', stamp(T + DAY), T, true],
    ['fifty years ahead', stamp(T + 50 * 365 * DAY), T, true],
    ['two hundred years ahead', stamp(T + 200 * 365 * DAY), T, false],
    ['a count out of range', `${String(T).padStart(15, '0')}-1000000-z`, T, false],
    ['a time out of range', `${T}-000000-z`, T, false],
    ['eighty years ahead, read by a clock reset to 1970', stamp(T + 80 * 365 * DAY), 0, true],
    ['ninety-nine years ahead, read by a clock reset to 1970', stamp(T + 99 * 365 * DAY), 0, true],
    ['two hundred years ahead, read by a clock reset to 1970', stamp(T + 200 * 365 * DAY), 0, false],
  ])('a stamp %s: merged and followed %s, else a bad line', (_label, t, now, good) => {
    const model = new SyncStoreModel();
    const a = model.device('a', () => now);
    model.append(a.dir('', DS), 'z', [{ r: 'x', f: 'name', v: 'from z', t }]);
    const read = a.read('', DS);
    expect([read.records.x?.name, read.bad]).toEqual(good ? ['from z', 0] : [undefined, 1]);
    a.write('', DS, [{ r: 'y', f: 'name', v: 'after' }]);
    const own = model.folders.get(a.dir('', DS))!.logs.get('a')!;
    expect(own[0].t > t).toBe(good);
  });

  it('a write that would stamp past the ceiling is refused whole and goes in once the clock is back', () => {
    let now = T;
    const model = new SyncStoreModel();
    const a = model.device('a', () => now);
    model.append(a.dir('', DS), 'z', [{ r: 'x', f: 'name', v: 'far', t: stamp(T + CENTURY - DAY) }]);
    a.read('', DS);
    // The wall clock set back two days after following that line.
    now = T - 2 * DAY;
    let refused: unknown;
    try {
      a.write('', DS, [{ r: 'x', f: 'name', v: 'mine' }]);
    } catch (e) {
      refused = e;
    }
    expect(String(refused)).toMatch(/^clock at its limit/);
    expect(model.folders.get(a.dir('', DS))!.logs.get('a')).toBeUndefined();
    now = T;
    a.write('', DS, [{ r: 'x', f: 'name', v: 'mine' }]);
    expect(model.merged(a.dir('', DS), now).x.name).toBe('mine');
  });

  it('relay rounds settle while own lines lie past a clock set back, and the edits since go out', () => {
    let now = T;
    const model = new SyncStoreModel();
    const relay = model.relay('https://r');
    const a = model.device('a', () => now);
    model.append(a.dir('', DS), 'a', [
      { r: 'x', f: 'name', v: 'before', t: stamp(T - 3_600_000, 0, 'a') },
      { r: 'y', f: 'name', v: 'far', t: stamp(T + CENTURY - DAY, 0, 'a') },
    ]);
    expect(a.relayRound('', DS, 'https://r').up).toBe(2);
    now = T - 2 * DAY;
    a.write('', DS, [{ r: 'z', f: 'name', v: 'since' }]);
    expect(a.relayRound('', DS, 'https://r').up).toBeGreaterThan(0);
    expect(a.relayRound('', DS, 'https://r').up).toBe(0);
    expect(relay.ops.map((o) => o.line.v)).toEqual(['before', 'far', 'since']);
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
