// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { render, settle, unmountAll } from '../test/mount';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    playerPort: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { default: PlayerFrameHost } = await import('./PlayerFrameHost.svelte');
const { playerStore, trackFromVideo } = await import('./playerStore.svelte');
const { layoutState } = await import('../shell/layout.svelte');

globalThis.ResizeObserver ??= class {
  observe() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const frame = () => document.querySelector<HTMLIFrameElement>('iframe[title="YouTube player"]');

async function open(port: number | Error) {
  if (port instanceof Error) api.playerPort.mockRejectedValueOnce(port);
  else api.playerPort.mockResolvedValueOnce(port);
  render(PlayerFrameHost, {}, document.body);
  await settle(1);
}

beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => setTimeout(() => f(performance.now()), 0) as unknown as number);
  vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));
  layoutState.toasts = [];
  playerStore.load([]);
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

describe('PlayerFrameHost', () => {
  it.each([
    [5123, 'http://localhost:5123/player'],
    [-1, '/player.html'],
    [0, '/player.html'],
  ])('makes one frame for port %i at %s', async (port, src) => {
    await open(port);
    expect(document.querySelectorAll('iframe')).toHaveLength(1);
    expect(frame()?.getAttribute('src')).toBe(src);
    expect(frame()?.getAttribute('allow')).toBe('autoplay; encrypted-media; picture-in-picture; fullscreen');
  });

  it('makes no frame when player_port fails, and says once what failed before the system\'s text', async () => {
    await open(new Error('player server bind: Permission denied (os error 13)'));
    expect(frame()).toBeNull();
    expect(layoutState.toasts.map((t) => [t.text, t.kind])).toEqual([
      ['재생기를 준비하지 못해 재생할 수 없습니다: player server bind: Permission denied (os error 13)', 'error'],
    ]);
  });

  it('hands on only object messages from its own frame', async () => {
    await open(5123);
    const onMessage = vi.spyOn(playerStore, 'onMessage');
    const from = (source: unknown, data: unknown) => window.dispatchEvent(new MessageEvent('message', { data, source: source as Window }));
    from(window, { tt: 'ready' });
    from(null, { tt: 'ready' });
    from(frame()!.contentWindow, 'ready');
    from(frame()!.contentWindow, null);
    expect(onMessage).not.toHaveBeenCalled();
    from(frame()!.contentWindow, { tt: 'ready' });
    expect(onMessage.mock.calls).toEqual([[{ tt: 'ready' }]]);
    onMessage.mockRestore();
  });

  it('lies over the video slot while there is something to show, else parks, and is never remade', async () => {
    await open(5123);
    const made = frame();
    const slot = document.createElement('div');
    slot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 320, height: 180 }) as DOMRect;
    document.body.append(slot);
    const parked = () => frame()!.style.width === '200px' && frame()!.style.pointerEvents === 'none';
    const placed = () => frame()!.style.left === '10px' && frame()!.style.top === '20px' && frame()!.style.width === '320px';
    const after = async (change: () => void) => {
      change();
      flushSync();
      await new Promise((resolve) => setTimeout(resolve, 20));
      flushSync();
    };

    await after(() => layoutState.addSlot(slot));
    expect(parked(), 'no track').toBe(true);
    await after(() => playerStore.load([trackFromVideo({ videoId: 'aaaaaaaaaaa', title: 't', channel: '', channelThumb: '', thumb: '', published: '', views: '', length: '' }, { kind: 'search', name: 'q' })]));
    expect(placed(), 'a track over a slot').toBe(true);
    await after(() => (playerStore.error = 150));
    expect(parked(), 'an error').toBe(true);
    await after(() => (playerStore.error = null));
    expect(placed()).toBe(true);
    await after(() => (layoutState.videoHidden = true));
    expect(parked(), 'video hidden').toBe(true);
    await after(() => (layoutState.videoHidden = false));
    await after(() => layoutState.removeSlot(slot));
    expect(parked(), 'no slot').toBe(true);
    expect(frame()).toBe(made);
    expect(frame()?.getAttribute('src')).toBe('http://localhost:5123/player');
    slot.remove();
  });
});
