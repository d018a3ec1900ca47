// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { render, unmountAll } from '../test/mount';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    ytComments: vi.fn(async () => ({ items: [], nextPageToken: '', disabled: false, total: '' })),
    ytCommentReplies: vi.fn(),
    ytVideoMeta: vi.fn(async () => {
      throw new Error('offline');
    }),
    ytSearch: vi.fn(async () => ({ items: [], nextPageToken: '' })),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const { default: PlayerBar } = await import('./PlayerBar.svelte');
const { default: NowPlayingPage } = await import('./NowPlayingPage.svelte');
const { nowPlayingTabs } = await import('../app/nowPlayingTabs.svelte');
const { default: VideoSlot } = await import('./bar/VideoSlot.svelte');
const { playerStore } = await import('./playerStore.svelte');
const { layoutState } = await import('../shell/layout.svelte');
const { settingsStore } = await import('../shell/settings.svelte');

const track = (n: number) => ({ key: `k${n}`, videoId: `vid0000000${n}`, title: `Song ${n}`, channel: 'Kvl Band', thumb: '', src: { kind: 'search' as const, name: 'x' } });

describe('player bar', () => {
  let target: HTMLElement;
  const posted: Record<string, unknown>[] = [];

  beforeEach(() => {
    layoutState.width = 1320;
    posted.length = 0;
    playerStore.attach({ postMessage: (m: Record<string, unknown>) => posted.push(m) } as unknown as Window);
    playerStore.onMessage({ tt: 'ready' });
    playerStore.load([track(1), track(2)], 0, { autoplay: false });
    flushSync();
  });
  afterEach(() => {
    unmountAll();
    playerStore.load([]);
    layoutState.closeMenu();
  });

  const bar = () => {
    target = render(PlayerBar);
  };
  const button = (name: string) => target.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`)!;
  const report = (m: { tt: string } & Record<string, unknown>) => {
    playerStore.onMessage({ ...m, v: playerStore.current!.videoId });
    flushSync();
  };

  it('disables stop while paused at 0 and enables it elsewhere', () => {
    bar();
    expect(button('정지 (처음으로)').disabled).toBe(true);
    report({ tt: 'time', t: 12, d: 200 });
    expect(button('정지 (처음으로)').disabled).toBe(false);
    expect(button('다음 곡').disabled).toBe(false);
    playerStore.jump(1, false);
    flushSync();
    expect(button('다음 곡').disabled).toBe(true);
  });

  it('mutes to 0 and comes back at 70, sending each to the player', () => {
    bar();
    playerStore.setVolume(35);
    flushSync();
    button('음소거').click();
    button('음소거').click();
    expect(posted.filter((m) => m.tt === 'vol').map((m) => m.v).slice(-3)).toEqual([35, 0, 70]);
    expect(settingsStore.s.volume).toBe(70);
  });

  it('folds the volume range under a button at 1000 px and below; the panel mutes and sets the level', () => {
    // [width, range in the bar]
    const cases: [number, boolean][] = [
      [1001, true],
      [1000, false],
      [720, false],
    ];
    for (const [width, inline] of cases) {
      layoutState.width = width;
      playerStore.setVolume(35);
      bar();
      flushSync();
      const range = () => document.querySelector<HTMLInputElement>('input[type="range"][aria-label="볼륨"]');
      expect(!!range(), `${width} px`).toBe(inline);
      if (!inline) {
        button('볼륨').click();
        flushSync();
        const panel = document.querySelector('[role="dialog"][aria-label="볼륨"]')!;
        expect(panel, `${width} px`).not.toBeNull();
        range()!.value = '62';
        range()!.dispatchEvent(new Event('input', { bubbles: true }));
        expect(settingsStore.s.volume).toBe(62);
        panel.querySelector<HTMLButtonElement>('button[aria-label="음소거"]')!.click();
        expect(settingsStore.s.volume).toBe(0);
        // A press outside closes it.
        document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        flushSync();
        expect(document.querySelector('[role="dialog"][aria-label="볼륨"]'), `${width} px`).toBeNull();
      }
      unmountAll();
    }
  });

  it('seeks on release of a drag past the end, and ignores the pointer without a duration', () => {
    bar();
    const slider = target.querySelector<HTMLElement>('[role="slider"][aria-label="재생 위치"]')!;
    slider.getBoundingClientRect = () => new DOMRect(100, 0, 200, 16);
    const pointer = (type: string, x: number) => slider.dispatchEvent(new PointerEvent(type, { clientX: x, pointerId: 1, bubbles: true }));
    pointer('pointerdown', 150);
    pointer('pointerup', 150);
    expect(posted.some((m) => m.tt === 'seek')).toBe(false);
    expect(target.textContent).toContain('--:--');

    report({ tt: 'time', t: 10, d: 200 });
    pointer('pointerdown', 150);
    pointer('pointermove', 900);
    flushSync();
    expect(slider.getAttribute('aria-valuenow')).toBe('200');
    pointer('pointerup', 900);
    expect(posted.filter((m) => m.tt === 'seek').at(-1)).toEqual({ tt: 'seek', t: 199.5 });
    // A cancelled drag does not seek; the arrow keys always move 5 s.
    pointer('pointerdown', 120);
    pointer('pointercancel', 120);
    slider.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    expect(posted.filter((m) => m.tt === 'seek').map((m) => m.t)).toEqual([199.5, 194.5]);
  });

  it('time ticks redraw only what shows the time', async () => {
    report({ tt: 'time', t: 1, d: 300 });
    bar();
    render(NowPlayingPage, { variant: 'col', tabs: nowPlayingTabs }, target);
    settingsStore.s.npTab = 'queue';
    flushSync();
    const touched = new Set<Element>();
    const observer = new MutationObserver((records) => {
      for (const r of records) touched.add(r.target instanceof Element ? r.target : r.target.parentElement!);
    });
    observer.observe(target, { subtree: true, childList: true, attributes: true, characterData: true });
    for (let i = 0; i < 100; i++) report({ tt: 'time', t: 2 + i * 0.25, d: 300 });
    await Promise.resolve();
    observer.disconnect();
    const outside = [...touched].filter((el) => !el.closest('.seek, .line, [data-treadmill-bar]'));
    expect(outside.map((el) => el.outerHTML.slice(0, 80))).toEqual([]);
    expect(touched.size).toBeGreaterThan(0);
    settingsStore.s.npTab = 'lyrics';
  });
});

describe('video slot', () => {
  afterEach(() => playerStore.load([]));

  it('registers itself; the newest present slot wins', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const a = mount(VideoSlot, { target: host, props: { frac: 1 } });
    const b = mount(VideoSlot, { target: host, props: { frac: 0.5 } });
    flushSync();
    const [elA, elB] = host.querySelectorAll<HTMLElement>('[data-video-slot]');
    expect(layoutState.videoSlot).toBe(elB);
    expect(elB.style.aspectRatio).toBe('16 / 4.500');
    expect(host.textContent).toContain('재생할 곡을 고르세요');
    unmount(b);
    expect(layoutState.videoSlot).toBe(elA);
    unmount(a);
    expect(layoutState.videoSlot).toBeNull();
    host.remove();
  });

  it('shows the playback error with the way out', () => {
    const host = document.createElement('div');
    document.body.append(host);
    playerStore.load([track(1), track(2)], 0, { autoplay: false });
    const app = mount(VideoSlot, { target: host });
    playerStore.onMessage({ tt: 'err', v: 'vid00000001', code: 150 });
    flushSync();
    expect(host.querySelector('[role="alert"]')?.textContent).toContain('⚠ 영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다');
    const next = [...host.querySelectorAll('button')].find((b) => b.textContent === '다음 곡')!;
    next.click();
    flushSync();
    expect(playerStore.current?.videoId).toBe('vid00000002');
    unmount(app);
    host.remove();
  });
});
