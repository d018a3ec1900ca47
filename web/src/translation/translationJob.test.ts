import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({ translate: vi.fn(), aiChatStream: vi.fn() }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const engine = await import('./engine');
const { useCache } = engine;
const { cacheKey } = await import('./lines');
const { TranslationJob } = await import('./translationJob.svelte');
const { A, B, PROVIDERS, heldStream, memoryCache } = await import('../test/testServices');

const T = 'google';

beforeEach(() => {
  vi.useFakeTimers();
  settingsStore.s = { ...defaultSettings(), aiProviders: structuredClone(PROVIDERS) };
  useCache(memoryCache());
  api.translate.mockReset();
  api.aiChatStream.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const models = () => api.aiChatStream.mock.calls.map((c) => c[2]);

describe('TranslationJob with one translation at a time', () => {
  it('starts translators and the first model together, the next model only after a failure', async () => {
    const a = heldStream();
    const b = heldStream();
    api.aiChatStream.mockImplementationOnce(a.open).mockImplementationOnce(b.open);
    api.translate.mockResolvedValue('하나\n둘');
    const job = new TranslationJob();
    job.run(['one', 'two'], [A, T, B], 'ctx');
    await settle();
    expect(models()).toEqual(['a']);
    expect(api.translate).toHaveBeenCalledTimes(1);
    expect(job.ran).toEqual([A, T, B]);
    expect(job.status).toEqual({ [A]: 'loading', [T]: 'ok' });
    expect(job.phase).toBe('run');

    a.reject('HTTP 500 Internal Server Error');
    await settle();
    expect(models()).toEqual(['a', 'b']);
    expect(job.failed).toEqual([A]);
    b.resolve('1| 하나b\n2| 둘b');
    await settle();
    expect(job.status).toEqual({ [A]: 'err', [T]: 'ok', [B]: 'ok' });
    expect(job.phase).toBe('ok');
    expect(job.pending).toBe(false);
  });

  it('never starts the next model once one answers; a retry asks again within the run', async () => {
    const a = heldStream();
    api.aiChatStream.mockImplementationOnce(a.open);
    const job = new TranslationJob();
    job.run(['one'], [A, B], '');
    a.resolve('1| 하나');
    await settle();
    expect(models()).toEqual(['a']);
    expect(job.results).toEqual({ [A]: ['하나'] });

    // A retried service that fails loses what it had.
    api.translate.mockRejectedValueOnce('google: 503 Service Unavailable').mockResolvedValueOnce('하나');
    const job2 = new TranslationJob();
    job2.run(['two'], [T], '');
    await settle();
    expect(job2.failed).toEqual([T]);
    job2.retry(T);
    expect(job2.status[T]).toBe('loading');
    await settle();
    expect(job2.status[T]).toBe('ok');
    expect(job2.results[T]).toEqual(['하나']);
  });

  it('all at once when the setting is off', async () => {
    settingsStore.s.transSingle = false;
    api.aiChatStream.mockImplementation(heldStream().open);
    new TranslationJob().run(['one'], [A, B], '');
    await settle();
    expect(models()).toEqual(['a', 'b']);
  });
});

describe('TranslationJob runs', () => {
  it('drops the partial and final answers of a replaced run, yet caches the final one', async () => {
    const old = heldStream();
    const next = heldStream();
    api.aiChatStream.mockImplementationOnce(old.open).mockImplementationOnce(next.open);
    const job = new TranslationJob();
    job.run(['one', 'two'], [A], '');
    await settle();
    old.send('1| 하나\n2| 둘');
    expect(job.results).toEqual({ [A]: ['하나', ''] });
    const before = job.results;

    job.run(['three'], [A], '');
    expect(job.results).toEqual({});
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    old.send('\n');
    old.resolve('1| 하나\n2| 둘');
    await settle();
    expect(job.results).toEqual({});
    expect(job.status).toEqual({ [A]: 'loading' });
    expect(engine.transCache.get(cacheKey(A, ['one', 'two']))).toEqual(['하나', '둘']);
    expect(before).toEqual({ [A]: ['하나', ''] });

    next.resolve('1| 셋');
    await settle();
    expect(job.results).toEqual({ [A]: ['셋'] });
    expect(job.results).not.toBe(before);
  });

  it('starts nothing for blank lines, and clear makes answers in flight stale', async () => {
    const job = new TranslationJob();
    expect(job.pending).toBe(true);
    job.run(['', '  '], [T], '');
    expect([job.phase, job.pending, job.ran]).toEqual(['idle', false, []]);
    expect(api.translate).not.toHaveBeenCalled();

    let answer!: (text: string) => void;
    api.translate.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    job.run(['one'], [T], '');
    await settle();
    job.clear();
    answer('하나');
    await settle();
    expect([job.started, job.phase, job.results, job.status]).toEqual([false, 'idle', {}, {}]);
  });

  it('runs the default list when no entry of the given one is usable, and logs a failure once', async () => {
    settingsStore.s.kiloFree = false;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.translate.mockRejectedValue('google: 502 Bad Gateway');
    api.aiChatStream.mockImplementation(heldStream().open);
    const job = new TranslationJob();
    job.run(['one'], ['prov:gone:m'], '');
    await settle();
    // The defaults that resolve here: the test's providers hold neither Kilo nor LLM7.
    expect(job.ran).toEqual(['google']);
    job.run(['one'], ['google'], '');
    await settle();
    expect(job.failed).toEqual(['google']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('google: 502 Bad Gateway');
  });
});

describe('visible and lineAt', () => {
  function filled(): InstanceType<typeof TranslationJob> {
    const job = new TranslationJob();
    job.ran = [A, T, B];
    job.results = { [A]: ['Hello', '', ''], [T]: ['안녕', '둘', ''], [B]: ['', '', ''] };
    return job;
  }

  it.each<[string, string[], boolean, string[]]>([
    ['in the given order, then the rest of the run', [T], false, [T, A]],
    ['one with single', [A, T], true, [A]],
    ['the run’s services when the order has none with text', [B], true, [A]],
  ])('visible: %s', (_name, order, single, want) => {
    expect(filled().visible(order, single)).toEqual(want);
  });

  it.each<[string, boolean, number, string, { s: string; tl: string }[]]>([
    ['a copy of the source falls back to the next service', true, 0, 'Hello', [{ s: T, tl: '안녕' }]],
    ['an empty line falls back too', true, 1, 'two', [{ s: T, tl: '둘' }]],
    ['without single every service that has the line', false, 0, 'Hi', [
      { s: A, tl: 'Hello' },
      { s: T, tl: '안녕' },
    ]],
    ['nothing past the end of a result', false, 5, 'x', []],
  ])('lineAt: %s', (_name, single, index, source, want) => {
    expect(filled().lineAt([A, T, B], single, index, source)).toEqual(want);
  });
});
