import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = await vi.hoisted(async () => (await import('../test/commandApiFake')).fakeCommandApi({ aiChatStream: vi.fn() }));
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const { resetAltUrls } = await import('./registry');
const { askModel, UnknownServiceError } = await import('./askModel');
const { A, B, PROVIDERS, scripted } = await import('../test/testServices');

const REFUSED = 'network: error sending request: connection refused';

beforeEach(() => {
  vi.useFakeTimers();
  settingsStore.s = { ...defaultSettings(), aiProviders: structuredClone(PROVIDERS) };
  resetAltUrls();
  api.aiChatStream.mockReset();
});

async function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  const result = promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await vi.runAllTimersAsync();
  return result;
}

describe('askModel', () => {
  it('streams from the resolved target and answers the whole text', async () => {
    api.aiChatStream.mockImplementation(scripted([[0, '안녕'], [5, ' 세상']]));
    const events: string[] = [];
    const tries: number[] = [];
    const result = await settle(
      askModel({ service: B, prompt: 'p', onEvent: (e) => events.push(e.text), onStream: (id) => tries.push(id) }),
    );
    expect(result.value).toBe('안녕 세상');
    expect(events).toEqual(['안녕', ' 세상']);
    expect(tries).toEqual([1]);
    // Without a history the stream is opened without one.
    expect(api.aiChatStream.mock.calls[0].slice(0, 4)).toEqual(['http://127.0.0.1:9/v1', '', 'b', 'p']);
    expect(api.aiChatStream.mock.calls[0]).toHaveLength(5);
  });

  it('passes a history along', async () => {
    api.aiChatStream.mockImplementation(scripted([[0, 'x']]));
    const history = [{ role: 'user', content: 'q' }];
    await settle(askModel({ service: B, prompt: 'p', history }));
    expect(api.aiChatStream.mock.calls[0][5]).toEqual(history);
  });

  it('rejects an unknown service without opening a stream', async () => {
    const result = await settle(askModel({ service: 'prov:gone:x', prompt: 'p' }));
    expect(result.error).toBeInstanceOf(UnknownServiceError);
    expect((result.error as Error).message).toBe('알 수 없는 서비스: prov:gone:x');
    expect(api.aiChatStream).not.toHaveBeenCalled();
  });

  it.each([
    // service, failure, still wanted, addresses tried, answer or error
    ['a network failure with a second address', A, REFUSED, true, ['http://127.0.0.1:9/v1', 'http://127.0.0.2:9/v1'], 'ok'],
    ['a status error', A, 'HTTP 503 Service Unavailable', true, ['http://127.0.0.1:9/v1'], 'HTTP 503 Service Unavailable'],
    ['a network failure without a second address', B, REFUSED, true, ['http://127.0.0.1:9/v1'], REFUSED],
    ['a network failure nobody waits for any more', A, REFUSED, false, ['http://127.0.0.1:9/v1'], REFUSED],
  ])('after %s tries %j', async (_label, service, failure, wanted, addresses, outcome) => {
    api.aiChatStream.mockImplementationOnce(scripted([[0, 'lost']], failure)).mockImplementation(scripted([[0, 'ok']]));
    let tries = 0;
    const result = await settle(askModel({ service, prompt: 'p', live: () => wanted, onTry: () => tries++ }));
    expect(api.aiChatStream.mock.calls.map((c) => c[0])).toEqual(addresses);
    expect(tries).toBe(addresses.length);
    if (outcome === 'ok') expect(result.value).toBe('ok');
    else expect(result.error).toBe(outcome);
  });
});
