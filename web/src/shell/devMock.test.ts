// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandApi, copyText, inApp, openExternal } from './commandApi';
import { platformFromAgent } from './devMock';

// No bridge on the window here: every call goes to the development mock.

describe('outside the application', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function settle<T>(promise: Promise<T>): Promise<T> {
    await vi.advanceTimersByTimeAsync(320);
    return promise;
  }

  it('is not in the application', () => {
    expect(inApp).toBe(false);
  });

  it('rejects commands the mock does not know with its own text', async () => {
    const answer = commandApi.keepAwake(true);
    const seen = expect(answer).rejects.toBe('mock: keep_awake not available in the browser');
    await vi.advanceTimersByTimeAsync(320);
    await seen;
  });

  it('answers after 120 to 320 ms', async () => {
    let done = false;
    void commandApi.playerPort().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(119);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(201);
    expect(done).toBe(true);
  });

  it('has no player and keeps store files in local storage', async () => {
    expect(await settle(commandApi.playerPort())).toBe(-1);
    expect(await settle(commandApi.storeRead('queue.json'))).toBeNull();
    await settle(commandApi.storeWrite('queue.json', '[1]'));
    expect(await settle(commandApi.storeRead('queue.json'))).toBe('[1]');
    await settle(commandApi.storeDelete('queue.json'));
    expect(await settle(commandApi.storeRead('queue.json'))).toBeNull();
  });

  it('keeps keys out of local storage', async () => {
    await settle(commandApi.secretSave('github', ' ghp_secret '));
    expect(await settle(commandApi.secretsStatus(['github', 'relay']))).toEqual(['own', '']);
    expect(JSON.stringify({ ...localStorage })).not.toContain('ghp_secret');
  });

  it('streams a canned chat answer', async () => {
    const events: { kind: string; text: string }[] = [];
    const stream = commandApi.aiChatStream('u', 'k', 'm', 'p', (e) => events.push(e));
    await vi.advanceTimersByTimeAsync(2000);
    const whole = await stream.done;
    expect(whole.length).toBeGreaterThan(0);
    expect(events.filter((e) => e.kind === 'delta').map((e) => e.text).join('')).toBe(whole);
  });

  it('opens links in a new tab and copies with the browser clipboard', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await openExternal('https://example.com/');
    await copyText('x');
    expect(open).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener');
    expect(writeText).toHaveBeenCalledWith('x');
  });
});

describe('platformFromAgent', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', 'linux'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
  ])('%s is %s', (agent, platform) => {
    expect(platformFromAgent(agent)).toBe(platform);
  });
});
