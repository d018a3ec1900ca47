// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { layoutClassFor, layoutState, setWindowTitle, bandAt } from './layout.svelte';
import { settingsStore } from './settings.svelte';
import { defaultSettings } from './settingsDefaults';
import { stepOnGrid, snapScale, READ_SCALE, WheelStepper } from './scale';

beforeEach(() => {
  settingsStore.s = defaultSettings();
  layoutState.toasts = [];
  layoutState.menu = null;
  layoutState.prompt = null;
  layoutState.npOpen = false;
  layoutState.returnToNp = false;
  layoutState.colsPrev = null;
  layoutState.width = 1300;
  layoutState.tab = 'library';
});

afterEach(() => vi.useRealTimers());

describe('layout class', () => {
  it.each([
    [719, false, 'compact'],
    [720, false, 'medium'],
    [1179, false, 'medium'],
    [1180, false, 'expanded'],
    [1600, true, 'medium'],
    [500, true, 'compact'],
  ] as const)('width %i (touch %s) is %s', (width, touch, expected) => {
    expect(layoutClassFor(width, touch)).toBe(expected);
  });

  it.each([
    [100, 'top'],
    [134, 'mid'],
    [166, 'mid'],
    [167, 'bottom'],
  ] as const)('a point at y %i of a 100..200 column lies in band %s', (y, band) => {
    expect(bandAt(100, 100, y)).toBe(band);
  });
});

describe('toasts', () => {
  it('keeps the id of a keyed toast and gives unkeyed ones new ids', () => {
    layoutState.toast('a', 'info', undefined, 1600, 'readscale');
    const first = layoutState.toasts[0].id;
    layoutState.toast('b', 'info', undefined, 1600, 'readscale');
    expect(layoutState.toasts).toHaveLength(1);
    expect(layoutState.toasts[0]).toMatchObject({ id: first, text: 'b' });
    layoutState.toast('c');
    const third = layoutState.toasts[0].id;
    layoutState.toast('d');
    expect(layoutState.toasts[0].id).not.toBe(third);
    expect(third).not.toBe(first);
  });

  it.each([
    ['an action toast of the default duration', 5700, () => layoutState.toast('x', 'info', { label: '되돌리기', run() {} })],
    ['an error toast', 5000, () => layoutState.error('boom')],
    ['a plain toast', 3200, () => layoutState.toast('x')],
  ] as const)('%s disappears after %i ms', (_name, ms, show) => {
    vi.useFakeTimers();
    show();
    vi.advanceTimersByTime(ms - 1);
    expect(layoutState.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(layoutState.toasts).toHaveLength(0);
  });

  it('a new toast restarts the single timer', () => {
    vi.useFakeTimers();
    layoutState.toast('one');
    vi.advanceTimersByTime(3000);
    layoutState.toast('two');
    vi.advanceTimersByTime(3000);
    expect(layoutState.toasts[0].text).toBe('two');
  });

  it.each([
    ['a plain text with a context', '네트워크 오류', '재생 실패', '재생 실패: 네트워크 오류'],
    ['an error object', new Error('bad'), '', 'bad'],
    ['a number', 42, '', '42'],
  ])('error shows %s', (_name, value, context, text) => {
    layoutState.error(value, context);
    expect(layoutState.toasts[0]).toMatchObject({ text, kind: 'error' });
  });
});

describe('text scales', () => {
  it.each([
    [1.234, 1.25, 1.25],
    [9, 4, 4],
    [0.1, 0.5, 0.5],
  ])('setReadScale(%f) stores %f and remembers %f as previous', (value, stored, prev) => {
    layoutState.setReadScale(value);
    expect(settingsStore.s.readScale).toBe(stored);
    expect(settingsStore.s.readScalePrev).toBe(prev);
    expect(layoutState.toasts[0]).toMatchObject({ text: `글자 ${Math.round(stored * 100)}%`, key: 'readscale' });
  });

  it('setReadScale(1) keeps the previous size and an unchanged value shows no toast', () => {
    settingsStore.s.readScale = 1.3;
    layoutState.setReadScale(1);
    expect(settingsStore.s.readScalePrev).toBe(1.5);
    layoutState.toasts = [];
    layoutState.setReadScale(1.001);
    expect(layoutState.toasts).toHaveLength(0);
  });

  it.each([
    [1.23, 1, 1.25],
    [1.25, 1, 1.3],
    [1.23, -1, 1.2],
    [1.25, -1, 1.2],
    [4, 1, 4],
  ] as const)('stepReadScale from %f in direction %i gives %f', (from, dir, to) => {
    settingsStore.s.readScale = from;
    layoutState.stepReadScale(dir);
    expect(settingsStore.s.readScale).toBe(to);
  });

  it('toggleReadScale goes 1 -> 1.5 when the previous is 1, and back to 1', () => {
    settingsStore.s.readScalePrev = 1;
    layoutState.toggleReadScale();
    expect(settingsStore.s.readScale).toBe(1.5);
    layoutState.toggleReadScale();
    expect(settingsStore.s.readScale).toBe(1);
    expect(layoutState.toasts[0].text).toBe('글자 100%');
  });

  it('limits the whole-interface and lyrics scales to their ranges', () => {
    layoutState.setTextScale(0.5);
    expect(settingsStore.s.textScale).toBe(0.8);
    expect(layoutState.toasts[0].text).toBe('전체 글자 80%');
    layoutState.stepLyricsSize(1);
    expect(settingsStore.s.lyricsSize).toBe(1.15);
    expect(layoutState.toasts[0].text).toBe('가사 글자 115%');
  });

  it('stays on the grid without floating-point drift', () => {
    let v = 0.5;
    for (let i = 0; i < 70; i++) v = snapScale(stepOnGrid(v, 1), READ_SCALE);
    expect(v).toBe(4);
  });

  it.each([
    ['a classic notch up', [[-120, 0, 120]], [1]],
    ['a line-mode delta down', [[3, 1, 0]], [-1]],
    ['touchpad deltas that add up', [[-15, 0, 0], [-15, 0, 0], [-15, 0, 0]], [0, 0, 1]],
    ['a touchpad change of direction', [[-30, 0, 0], [20, 0, 0], [25, 0, 0]], [0, 0, -1]],
    ['a zero delta', [[0, 0, 0]], [0]],
  ])('the wheel stepper handles %s', (_name, events, steps) => {
    const w = new WheelStepper();
    expect(events.map(([d, m, l]) => w.step(d, m, l))).toEqual(steps);
  });
});

describe('pages and columns', () => {
  it('back on the search page returns to the library and reopens now playing', () => {
    layoutState.npOpen = true;
    layoutState.openSearch(false);
    expect(layoutState.npOpen).toBe(false);
    expect(layoutState.tab).toBe('search');
    expect(layoutState.back()).toBe(true);
    expect(layoutState.tab).toBe('library');
    expect(layoutState.npOpen).toBe(true);
    expect(layoutState.returnToNp).toBe(false);
  });

  it('back closes the dialog first (answering null), then the menu', async () => {
    const answer = layoutState.ask('이름');
    layoutState.openMenu({ items: [] });
    expect(layoutState.back()).toBe(true);
    expect(await answer).toBeNull();
    expect(layoutState.menu).not.toBeNull();
    expect(layoutState.back()).toBe(true);
    expect(layoutState.menu).toBeNull();
    layoutState.libBack = null;
    expect(layoutState.back()).toBe(false);
  });

  it('toggleSettings returns to the page shown before', () => {
    layoutState.width = 900;
    layoutState.tab = 'search';
    layoutState.toggleSettings();
    expect(layoutState.tab).toBe('settings');
    layoutState.toggleSettings();
    expect(layoutState.tab).toBe('search');
  });

  it('hiding the middle column shows the now-playing column and back', () => {
    settingsStore.s.hideNp = true;
    layoutState.toggleMid();
    expect(settingsStore.s).toMatchObject({ hideMid: true, hideNp: false });
    layoutState.npOpen = true;
    layoutState.toggleNp();
    layoutState.toggleNp();
    expect(settingsStore.s).toMatchObject({ hideMid: false, hideNp: false });
    expect(layoutState.npOpen).toBe(false);
  });

  it('equalizeCols twice restores the widths the first call replaced', () => {
    layoutState.width = 1500;
    settingsStore.s.sideWidth = 280;
    settingsStore.s.npWidth = 440;
    layoutState.equalizeCols();
    expect(settingsStore.s.sideWidth).toBe(settingsStore.s.npWidth);
    layoutState.equalizeCols();
    expect([settingsStore.s.sideWidth, settingsStore.s.npWidth]).toEqual([280, 440]);
    expect(layoutState.colsPrev).toBeNull();
  });

  it('the video column follows the layout and the hidden columns', () => {
    layoutState.width = 1300;
    settingsStore.s.vidAt = { col: 'mid', pos: 'top' };
    expect(layoutState.vidCol).toBe('mid');
    settingsStore.s.hideMid = true;
    expect(layoutState.vidCol).toBe('np');
    settingsStore.s.hideMid = false;
    layoutState.width = 1000;
    expect(layoutState.vidCol).toBe('np');
  });

  it('the video slot falls back to the slot added last that is still present', () => {
    const [a, b, c] = [1, 2, 3].map(() => document.createElement('div'));
    layoutState.addSlot(a);
    layoutState.addSlot(b);
    layoutState.addSlot(c);
    layoutState.removeSlot(c);
    expect(layoutState.videoSlot).toBe(b);
    layoutState.removeSlot(a);
    expect(layoutState.videoSlot).toBe(b);
    layoutState.removeSlot(b);
    expect(layoutState.videoSlot).toBeNull();
  });
});

describe('menus and questions', () => {
  const click = (pointerType = 'mouse') =>
    Object.assign(new MouseEvent('contextmenu', { clientX: 40, clientY: 50, cancelable: true }), { pointerType });

  it.each([
    ['a mouse event in the expanded layout', 1300, click(), { x: 40, y: 50 }],
    ['a touch event', 1300, click('touch'), {}],
    ['the compact layout', 600, click(), {}],
    ['no event', 1300, null, {}],
  ])('contextMenu with %s', (_name, width, event, where) => {
    layoutState.width = width;
    layoutState.contextMenu(event, [{ label: 'a' }], '제목');
    const m = layoutState.menu!;
    expect({ x: m.x, y: m.y }).toEqual({ x: undefined, y: undefined, ...where });
    if (event) expect(event.defaultPrevented).toBe(true);
  });

  it('a menu opened without an event over an open pop-up is its sub-menu at the same place', () => {
    const onClose = vi.fn();
    layoutState.contextMenu(click(), [{ label: 'a' }], 'top', onClose);
    const parent = layoutState.menu;
    layoutState.contextMenu(null, [{ label: 'b' }], 'sub');
    expect(layoutState.menu).toMatchObject({ back: parent, x: 40, y: 50, title: 'sub' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('confirm turns the empty answer of OK into true and cancel into false', async () => {
    const yes = layoutState.confirm('지울까요?', '', '지우기', true);
    expect(layoutState.prompt).toMatchObject({ title: '지울까요?', confirm: true, okLabel: '지우기', danger: true, value: '' });
    layoutState.prompt!.resolve('');
    expect(await yes).toBe(true);
    const no = layoutState.confirm('정말?');
    layoutState.prompt!.resolve(null);
    expect(await no).toBe(false);
  });

  it('a new question replaces the open one, which answers null', async () => {
    const first = layoutState.ask('하나');
    const second = layoutState.ask('둘', '값');
    expect(await first).toBeNull();
    expect(layoutState.prompt).toMatchObject({ title: '둘', value: '값' });
    layoutState.prompt!.resolve('x');
    expect(await second).toBe('x');
  });
});

describe('window title', () => {
  it.each([
    ['', 'KVL Kinvale v0.6.12'],
    ['아티스트 - 곡', '아티스트 - 곡 — KVL Kinvale v0.6.12'],
  ])('setWindowTitle(%j) sets %j', (text, title) => {
    setWindowTitle(text);
    expect(document.title).toBe(title);
  });
});

describe('keepScreenOn', () => {
  afterEach(() => {
    delete (window as unknown as { KvlNative?: unknown }).KvlNative;
    delete (navigator as unknown as { wakeLock?: unknown }).wakeLock;
  });

  it('uses a mobile shell’s call when there is one and nothing else', async () => {
    const keep = vi.fn();
    const request = vi.fn();
    Object.assign(window, { KvlNative: { keepScreenOn: keep } });
    Object.defineProperty(navigator, 'wakeLock', { value: { request }, configurable: true });
    await layoutState.keepScreenOn(true);
    expect(keep).toHaveBeenCalledWith(true);
    expect(request).not.toHaveBeenCalled();
  });

  it('falls back to one screen wake lock, released when turned off', async () => {
    const release = vi.fn(async () => {});
    const request = vi.fn(async () => ({ release }));
    Object.defineProperty(navigator, 'wakeLock', { value: { request }, configurable: true });
    await layoutState.keepScreenOn(true);
    await layoutState.keepScreenOn(true);
    expect(request).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledWith('screen');
    await layoutState.keepScreenOn(false);
    await layoutState.keepScreenOn(false);
    expect(release).toHaveBeenCalledTimes(1);
  });

  it('ignores a refused wake lock', async () => {
    Object.defineProperty(navigator, 'wakeLock', { value: { request: () => Promise.reject(new Error('no')) }, configurable: true });
    await expect(layoutState.keepScreenOn(true)).resolves.toBeUndefined();
  });
});
