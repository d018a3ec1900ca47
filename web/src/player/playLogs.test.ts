import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = vi.hoisted(() => new Map<string, string>());
const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    storeRead: vi.fn(async (name: string) => files.get(name) ?? null),
    storeWrite: vi.fn(async (name: string, text: string) => {
      files.set(name, text);
      return null;
    }),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { PAUSE_LOG, PLAY_DIAG, TRACK_LOG, appendLog, stamp } = await import('./playLogs');

beforeEach(() => files.clear());

describe('appendLog', () => {
  it.each([
    [PLAY_DIAG.name, PLAY_DIAG, 400, '[{"n":'],
    [PAUSE_LOG.name, PAUSE_LOG, 50, '[\n {\n  "n":'],
    [TRACK_LOG.name, TRACK_LOG, 150, '[\n {\n  "n":'],
  ])('%s keeps its last %i records, oldest first, in its own layout', async (_name, file, keep, starts) => {
    files.set(file.name, JSON.stringify(Array.from({ length: keep }, (_, n) => ({ n }))));
    await appendLog(file, [{ n: keep }, { n: keep + 1 }]);
    const list = JSON.parse(files.get(file.name)!);
    expect(list).toHaveLength(keep);
    expect([list[0].n, list.at(-1).n]).toEqual([2, keep + 1]);
    expect(files.get(file.name)!.startsWith(starts)).toBe(true);
  });

  it.each([
    ['missing', undefined],
    ['torn', '[{"n":1'],
    ['not a list', '{"n":1}'],
  ])('starts a %s log again empty', async (_what, text) => {
    if (text !== undefined) files.set(TRACK_LOG.name, text);
    await appendLog(TRACK_LOG, [{ n: 9 }]);
    expect(JSON.parse(files.get(TRACK_LOG.name)!)).toEqual([{ n: 9 }]);
  });

  it('runs appends one after another, and a failed write does not stop the next', async () => {
    api.storeWrite.mockRejectedValueOnce('disk full');
    const writes = [appendLog(PAUSE_LOG, [{ n: 0 }]), ...Array.from({ length: 5 }, (_, i) => appendLog(PAUSE_LOG, [{ n: i + 1 }]))];
    await Promise.all(writes);
    expect(JSON.parse(files.get(PAUSE_LOG.name)!).map((r: { n: number }) => r.n)).toEqual([1, 2, 3, 4, 5]);
  });

  it('stamps records in UTC with milliseconds', () => {
    expect(stamp(Date.UTC(2026, 11, 16, 9, 5, 7, 42))).toBe('2026-12-16T09:05:07.042Z');
  });
});
