import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({ translate: vi.fn(), aiChatStream: vi.fn() }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { deferred } = await import('../test/commandApiFake');
const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const { resetAltUrls } = await import('../services/registry');
const { MAX_IN_FLIGHT, StaleCall, laneLoad, translateLines, useCache } = await import('./engine');
const { NUMBERED_INSTRUCTION } = await import('./lines');
const { A, B, PROVIDERS, heldStream, memoryCache, scripted } = await import('../test/testServices');

beforeEach(() => {
  vi.useFakeTimers();
  settingsStore.s = { ...defaultSettings(), aiProviders: structuredClone(PROVIDERS) };
  useCache(memoryCache());
  resetAltUrls();
  api.translate.mockReset();
  api.aiChatStream.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('translateLines through a language model', () => {
  it('sends the numbered prompt to the resolved target and reads the numbered answer', async () => {
    api.aiChatStream.mockImplementation(scripted([[0, '1| 안녕\n2| 끼어듦\n3| 세상']]));
    const done = translateLines(['Hello', '', 'World'], A, 'Artist - Song (노래 가사)');
    await vi.runAllTimersAsync();
    expect(await done).toEqual(['안녕', '', '세상']);
    const [base, account, model, prompt] = api.aiChatStream.mock.calls[0];
    expect([base, account, model]).toEqual(['http://127.0.0.1:9/v1', '', 'a']);
    expect(prompt).toBe(`참고 정보: Artist - Song (노래 가사)\n\n${NUMBERED_INSTRUCTION}\n\n1| Hello\n2| \n3| World`);
  });

  it('reports whole lines at most every 120 ms and ignores reasoning', async () => {
    api.aiChatStream.mockImplementation(
      scripted([
        [0, '1| 하나'],
        [5, '1| 엉뚱\n', 'reasoning'],
        [10, '\n2| 둘'],
        [50, '\n'],
        [200, '3| 셋'],
      ]),
    );
    const partials: string[][] = [];
    const done = translateLines(['one', 'two', 'three'], A, '', (p) => partials.push(p));
    await vi.runAllTimersAsync();
    expect(partials).toEqual([
      ['하나', '', ''],
      ['하나', '둘', ''],
    ]);
    expect(await done).toEqual(['하나', '둘', '셋']);
  });

  it('asks once more at the second address after a network failure, and fails on the next one', async () => {
    api.aiChatStream
      .mockImplementationOnce(scripted([], 'network: error sending request: connection refused'))
      .mockImplementationOnce(scripted([[0, '1| 하나']]))
      .mockImplementationOnce(scripted([], 'network: error sending request: connection refused'));
    const first = translateLines(['one'], A, '');
    await vi.runAllTimersAsync();
    expect(await first).toEqual(['하나']);
    expect(api.aiChatStream.mock.calls.map((c) => c[0])).toEqual(['http://127.0.0.1:9/v1', 'http://127.0.0.2:9/v1']);

    const second = translateLines(['two'], A, '');
    const failed = expect(second).rejects.toThrow('connection refused');
    await vi.runAllTimersAsync();
    await failed;
    expect(api.aiChatStream).toHaveBeenCalledTimes(3);
  });

  it('fails a status error without a second try', async () => {
    api.aiChatStream.mockImplementation(scripted([], 'HTTP 429 Too Many Requests'));
    const done = expect(translateLines(['one'], A, '')).rejects.toThrow('HTTP 429');
    await vi.runAllTimersAsync();
    await done;
    expect(api.aiChatStream).toHaveBeenCalledTimes(1);
  });
});

describe('translateLines through a translator', () => {
  it.each<[string, string, Partial<{ msRegion: string; awsRegion: string; libreInstance: string }>, [string | undefined, string | undefined]]>([
    ['google leaves the region out', 'google', { msRegion: 'eastus' }, [undefined, undefined]],
    ['microsoft sends its region', 'microsoft', { msRegion: 'eastus', awsRegion: 'x' }, ['eastus', undefined]],
    ['amazon with an empty region leaves it out', 'amazon', { msRegion: 'eastus' }, [undefined, undefined]],
    ['every translator carries the LibreTranslate address', 'deepl', { libreInstance: 'https://lt.example' }, [undefined, 'https://lt.example']],
  ])('%s', async (_name, service, settings, [region, instance]) => {
    Object.assign(settingsStore.s, settings);
    api.translate.mockResolvedValue('하나\n둘');
    expect(await translateLines(['one', 'two', 'three'], service, 'ctx')).toEqual(['하나', '둘', '']);
    expect(api.translate).toHaveBeenCalledWith('one\ntwo\nthree', service, region, instance);
  });

  it('fails with the command’s error text', async () => {
    api.translate.mockRejectedValue('google: 503 Service Unavailable');
    await expect(translateLines(['one'], 'google', '')).rejects.toThrow('google: 503 Service Unavailable');
  });
});

describe('translateLines with bad ids', () => {
  it.each(['nope', 'prov:gone:m', 'Google'])('%s fails without a call', async (id) => {
    await expect(translateLines(['one'], id, '')).rejects.toThrow(`알 수 없는 서비스: ${id}`);
    expect(api.translate).not.toHaveBeenCalled();
    expect(api.aiChatStream).not.toHaveBeenCalled();
  });
});

describe('the cache', () => {
  it('answers the same lines and service again without a call or a partial, whatever the context', async () => {
    api.aiChatStream.mockImplementation(scripted([[0, '1| 하나\n2| 둘']]));
    const first = translateLines(['one', 'two'], A, 'first context');
    await vi.runAllTimersAsync();
    await first;
    const partial = vi.fn();
    expect(await translateLines(['one', 'two'], A, 'another context', partial)).toEqual(['하나', '둘']);
    expect(partial).not.toHaveBeenCalled();
    expect(api.aiChatStream).toHaveBeenCalledTimes(1);
    // Another service or another line count is another entry.
    api.translate.mockResolvedValue('하나\n둘');
    await translateLines(['one', 'two'], 'google', '');
    expect(api.translate).toHaveBeenCalledTimes(1);
  });

  it('answers the first calls from the file once it is read', async () => {
    const { TransCache } = await import('./transCache');
    const { cacheKey } = await import('./lines');
    const file = JSON.stringify([[cacheKey('google', ['one', 'two']), ['하나', '둘']]]);
    useCache(new TransCache({ read: () => new Promise((resolve) => setTimeout(() => resolve(file), 50)), write: async () => null }));
    const done = translateLines(['one', 'two'], 'google', '');
    await vi.advanceTimersByTimeAsync(50);
    expect(await done).toEqual(['하나', '둘']);
    expect(api.translate).not.toHaveBeenCalled();
  });

  it('stores nothing for a failure', async () => {
    api.translate.mockRejectedValueOnce('network: down').mockResolvedValueOnce('하나');
    await expect(translateLines(['one'], 'google', '')).rejects.toThrow('network: down');
    expect(await translateLines(['one'], 'google', '')).toEqual(['하나']);
    expect(api.translate).toHaveBeenCalledTimes(2);
  });
});

describe('calls in flight', () => {
  it(`holds at most ${MAX_IN_FLIGHT} per service and lane; other lanes do not wait; stale queued calls are dropped`, async () => {
    const answers = Array.from({ length: 8 }, () => deferred<string>());
    let n = 0;
    api.translate.mockImplementation(() => answers[n++].promise);
    let staleFifth = false;
    const calls = Array.from({ length: 6 }, (_, i) =>
      translateLines([`c${i}`], 'google', '', undefined, { lane: 'comments', stale: () => i === 4 && staleFifth }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(api.translate).toHaveBeenCalledTimes(MAX_IN_FLIGHT);
    expect(laneLoad('google', 'comments')).toEqual({ active: MAX_IN_FLIGHT, waiting: 2 });

    const lyrics = translateLines(['l'], 'google', '', undefined, { lane: 'lyrics' });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.translate).toHaveBeenCalledTimes(MAX_IN_FLIGHT + 1);
    answers[MAX_IN_FLIGHT].resolve('가사');
    expect(await lyrics).toEqual(['가사']);

    staleFifth = true;
    answers[0].resolve('0');
    await expect(calls[4]).rejects.toBeInstanceOf(StaleCall);
    await vi.advanceTimersByTimeAsync(0);
    // The fifth call's place went to the sixth, which called at once.
    expect(api.translate).toHaveBeenCalledTimes(MAX_IN_FLIGHT + 2);
    expect(api.translate.mock.calls.at(-1)?.[0]).toBe('c5');
    for (const a of answers) a.resolve('x');
    await Promise.all([calls[0], calls[1], calls[2], calls[3], calls[5]]);
    expect(laneLoad('google', 'comments')).toEqual({ active: 0, waiting: 0 });
  });

  it('a held stream keeps its place until it ends', async () => {
    const held = heldStream();
    api.aiChatStream.mockImplementation(held.open);
    const done = translateLines(['one'], B, '', undefined, { lane: 'facts' });
    await vi.advanceTimersByTimeAsync(0);
    expect(laneLoad(B, 'facts').active).toBe(1);
    held.resolve('1| 하나');
    expect(await done).toEqual(['하나']);
    expect(laneLoad(B, 'facts').active).toBe(0);
  });
});
