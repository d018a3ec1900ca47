// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { KvlBridge } from './bridge';

// The bridge is read once, when the modules load: each case loads them afresh with a stand-in
// bridge in place, as the shell's script puts it there before the page's own scripts run.
async function loadWith(stand: KvlBridge) {
  vi.resetModules();
  window.__KVL__ = stand;
  return { bridge: await import('./bridge'), api: await import('./commandApi') };
}

function standIn(): KvlBridge & { invoke: ReturnType<typeof vi.fn>; shell: ReturnType<typeof vi.fn> } {
  return {
    invoke: vi.fn(async () => 'answer'),
    shell: vi.fn(async () => null),
    channel: vi.fn(),
    listen: vi.fn(() => () => {}),
  } as never;
}

afterEach(() => {
  delete window.__KVL__;
  vi.resetModules();
});

describe('bridge inside the application', () => {
  it('is the shell\'s object, and commands go through it with the arguments given', async () => {
    const stand = standIn();
    const { bridge, api } = await loadWith(stand);
    expect(bridge.inApp).toBe(true);
    expect(bridge.bridge).toBe(stand);
    await expect(api.callCommand('read_text_file', { path: '/x', limit: undefined })).resolves.toBe('answer');
    expect(stand.invoke).toHaveBeenCalledWith('read_text_file', { path: '/x' });
  });

  it.each([
    ['openExternal', (api: typeof import('./commandApi')) => api.openExternal('https://example.org/'), 'open_url', { url: 'https://example.org/' }],
    ['copyText', (api: typeof import('./commandApi')) => api.copyText('글'), 'clipboard_write_text', { text: '글' }],
    ['startWindowDrag', (api: typeof import('./commandApi')) => api.startWindowDrag(), 'window_start_dragging', {}],
  ])('%s asks the shell for %s', async (_name, call, op, args) => {
    const stand = standIn();
    const { api } = await loadWith(stand);
    await call(api);
    expect(stand.shell).toHaveBeenCalledWith(op, args);
    expect(stand.invoke).not.toHaveBeenCalled();
  });
});
