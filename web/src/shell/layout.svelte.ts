// The interface's frame state: window size and layout class, the main page, column visibility,
// the video's place, and the three overlay channels (menu, question dialog, toast).
import { settingsStore } from './settings.svelte';
import { commandApi, inApp, setNativeWindowTitle } from './commandApi';
import { takePlatform } from './earlyCommands';
import { errorText, failureText } from './text';
import { LYRICS_SIZE, READ_SCALE, TEXT_SCALE, WheelStepper, percent, snapScale, stepOnGrid } from './scale';

/** A full-screen mode the page can be in (the treadmill): back leaves it, the reading scale is its own. */
export interface ScreenMode {
  readonly on: boolean;
  off(): void;
  rememberScale(scale: number): void;
}

let screenMode: ScreenMode = { on: false, off() {}, rememberScale() {} };

/** The mode registers itself here when its module loads; the layout never imports it. */
export function setScreenMode(mode: ScreenMode): void {
  screenMode = mode;
}

export type LayoutClass = 'compact' | 'medium' | 'expanded';
export type Page = 'library' | 'search' | 'settings';
export type ToastKind = 'info' | 'ok' | 'error';
export type ColumnId = 'np' | 'mid';
export type Band = 'top' | 'mid' | 'bottom';

export interface MenuItem {
  label?: string;
  icon?: string;
  hue?: number;
  checked?: boolean;
  kind?: 'toggle' | 'nav' | 'seg' | 'step' | 'head';
  sep?: boolean;
  on?: boolean;
  hint?: string;
  danger?: boolean;
  small?: boolean;
  disabled?: boolean;
  tip?: string;
  up?: () => void;
  run?: () => void;
  options?: { value: unknown; label: string }[];
  value?: unknown;
  pick?: (value: unknown) => void;
  minus?: () => void;
  plus?: () => void;
  tap?: () => void;
}

export type MenuItems = MenuItem[] | (() => MenuItem[]);

export interface Menu {
  items: MenuItems;
  title?: string;
  onClose?: () => void;
  back?: Menu | null;
  x?: number;
  y?: number;
}

export interface PromptOptions {
  message?: string;
  placeholder?: string;
  okLabel?: string;
  danger?: boolean;
  confirm?: boolean;
  multiline?: boolean;
  /** The field hides what is typed (keys and tokens). */
  masked?: boolean;
}

export interface PromptRequest extends PromptOptions {
  title: string;
  value: string;
  resolve: (answer: string | null) => void;
}

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
  action?: ToastAction;
  key?: string;
}

export const PROGRAM_TITLE = 'KVL Kinvale';
export const VERSION = '0.6.12';
export const FULL_TITLE = `${PROGRAM_TITLE} v${VERSION}`;
/** How long an error toast stays. */
export const ERROR_TOAST_MS = 5000;

/** Layout class for a window width: below 720 compact, below 1180 (or on touch) medium. */
export function layoutClassFor(width: number, touch: boolean): LayoutClass {
  if (width < 720) return 'compact';
  if (width < 1180 || touch) return 'medium';
  return 'expanded';
}

/** The third of a rectangle's height a point lies in. */
export function bandAt(top: number, height: number, y: number): Band {
  const f = (y - top) / height;
  return f < 1 / 3 ? 'top' : f < 2 / 3 ? 'mid' : 'bottom';
}

class AppInfo {
  platform = $state('macos');
  version = VERSION;
  mobile = $state(false);
}

export const appInfo = new AppInfo();

const hasWindow = typeof window !== 'undefined';

function mediaMatches(query: string): boolean {
  return hasWindow && typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

interface NetworkInformationLike extends EventTarget {
  type?: string;
}

interface WindowHooks {
  KvlNative?: { keepScreenOn?: (on: boolean) => unknown };
  __kvlOff?: boolean;
  __kvlOffChanged?: () => void;
}

function hooks(): WindowHooks {
  return window as unknown as WindowHooks;
}

class LayoutState {
  width = $state(hasWindow ? window.innerWidth : 1200);
  height = $state(hasWindow ? window.innerHeight : 800);
  readonly touch = mediaMatches('(pointer: coarse)');
  private tabValue = $state<Page>('library');
  npOpen = $state(false);
  npPanes = $state(1);
  focusRead = $state(false);
  vidMove = $state<{ x: number; y: number } | null>(null);
  videoDrag = $state(false);
  colsPrev = $state<{ side: number; np: number } | null>(null);
  rebaseCols: () => void = () => {};
  menu = $state<Menu | null>(null);
  prompt = $state<PromptRequest | null>(null);
  toasts = $state<Toast[]>([]);
  videoSlot = $state<HTMLElement | null>(null);
  videoHidden = $state(false);
  pip = $state(false);
  offscreen = $state(false);
  cellular = $state(false);
  videoOnce = $state(false);
  searchFocus = $state(0);
  returnToNp = $state(false);
  libBack: (() => boolean) | null = null;

  private slots: HTMLElement[] = [];
  private settingsBefore: Page = 'library';
  private toastSeq = 0;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private wakeLock: { release: () => Promise<void> } | null = null;

  get layout(): LayoutClass {
    return layoutClassFor(this.width, this.touch);
  }

  get tab(): Page {
    return this.tabValue;
  }

  set tab(page: Page) {
    const s = settingsStore.s;
    s.hideMid = false;
    s.midTab = '';
    this.tabValue = page;
  }

  get npCol(): boolean {
    return this.layout === 'expanded' && !settingsStore.s.hideNp;
  }

  get vidCol(): ColumnId {
    const s = settingsStore.s;
    if (this.layout !== 'expanded' || s.hideMid) return 'np';
    if (s.hideNp) return 'mid';
    return s.vidAt.col === 'mid' ? 'mid' : 'np';
  }

  get dataSaving(): boolean {
    const s = settingsStore.s;
    return !!s.cellArt && this.cellular && s.npVisual === 'video' && !this.videoOnce;
  }

  get hideVideo(): boolean {
    return this.videoHidden || this.dataSaving;
  }

  /** Follows the window size, visibility and network type; once, from the root. */
  init(): () => void {
    const onResize = () => {
      this.width = window.innerWidth;
      this.height = window.innerHeight;
    };
    const computeOff = () => {
      this.offscreen = document.visibilityState === 'hidden' || hooks().__kvlOff === true;
    };
    const onVisibility = () => {
      computeOff();
      // The browser drops a held wake lock while the page is hidden.
      if (document.visibilityState === 'visible' && screenMode.on) {
        this.wakeLock = null;
        void this.keepScreenOn(true);
      }
    };
    onResize();
    computeOff();
    window.addEventListener('resize', onResize);
    document.addEventListener('visibilitychange', onVisibility);
    hooks().__kvlOffChanged = computeOff;
    const connection = (navigator as unknown as { connection?: NetworkInformationLike }).connection;
    const onConnection = () => (this.cellular = connection?.type === 'cellular');
    if (connection) {
      onConnection();
      connection.addEventListener?.('change', onConnection);
    }
    return () => {
      window.removeEventListener('resize', onResize);
      document.removeEventListener('visibilitychange', onVisibility);
      connection?.removeEventListener?.('change', onConnection);
    };
  }

  toggleMid(): void {
    const s = settingsStore.s;
    s.hideMid = !s.hideMid;
    if (s.hideMid) s.hideNp = false;
  }

  toggleNp(): void {
    const s = settingsStore.s;
    s.hideNp = !s.hideNp;
    if (s.hideNp) s.hideMid = false;
    else this.npOpen = false;
  }

  toggleSide(): void {
    settingsStore.s.hideSide = !settingsStore.s.hideSide;
  }

  showPage(page: Page): void {
    if (this.layout === 'expanded') {
      settingsStore.s.midTab = '';
      if (settingsStore.s.hideMid) this.toggleMid();
    }
    this.tab = page;
  }

  openSearch(focus = true): void {
    this.returnToNp = this.npOpen;
    this.npOpen = false;
    this.closeMenu();
    this.showPage('search');
    if (focus) this.searchFocus++;
  }

  toggleSettings(): void {
    this.closeMenu();
    const s = settingsStore.s;
    const midShowsPage = !s.hideMid && !s.midTab;
    if (this.tab === 'settings' && (this.layout !== 'expanded' || midShowsPage)) {
      this.showPage(this.settingsBefore);
      return;
    }
    if (this.tab !== 'settings') this.settingsBefore = this.tab;
    this.npOpen = false;
    this.showPage('settings');
  }

  goBack(): void {
    this.showPage('library');
    if (this.returnToNp) this.npOpen = true;
    this.returnToNp = false;
  }

  back(): boolean {
    if (screenMode.on) {
      screenMode.off();
      return true;
    }
    if (this.focusRead) {
      this.focusRead = false;
      return true;
    }
    if (this.prompt) {
      const { resolve } = this.prompt;
      this.prompt = null;
      resolve(null);
      return true;
    }
    if (this.menu) {
      this.closeMenu();
      return true;
    }
    if (this.npOpen) {
      this.npOpen = false;
      return true;
    }
    if (this.tab === 'library') return this.libBack ? this.libBack() : false;
    this.goBack();
    return true;
  }

  cycleVisual(): void {
    const s = settingsStore.s;
    s.npVisual = s.npVisual === 'video' ? 'art' : s.npVisual === 'art' ? 'none' : 'video';
    this.videoHidden = s.npVisual !== 'video';
  }

  equalizeCols(): void {
    this.rebaseCols();
    const s = settingsStore.s;
    if (this.colsPrev) {
      s.sideWidth = this.colsPrev.side;
      s.npWidth = this.colsPrev.np;
      this.colsPrev = null;
      return;
    }
    const shell = document.querySelector('.shell');
    const width = shell ? shell.getBoundingClientRect().width : window.innerWidth;
    const count = Math.max(1, (s.hideSide ? 0 : 1) + (s.hideMid ? 0 : 1) + (this.npCol ? 1 : 0));
    this.colsPrev = { side: s.sideWidth, np: s.npWidth };
    const each = Math.round(width / count);
    s.sideWidth = each;
    s.npWidth = each;
  }

  zoneAt(x: number, y: number): { col: ColumnId; pos: Band } | null {
    const candidates: [ColumnId, Element | null][] = [
      ['np', document.querySelector('.npcol')],
      ['mid', document.querySelector('.midpage')],
    ];
    for (const [col, el] of candidates) {
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
        return { col, pos: bandAt(r.top, r.height, y) };
      }
    }
    return null;
  }

  addSlot(el: HTMLElement): void {
    this.slots.push(el);
    this.videoSlot = el;
  }

  removeSlot(el: HTMLElement): void {
    this.slots = this.slots.filter((s) => s !== el);
    if (this.videoSlot === el) this.videoSlot = this.slots[this.slots.length - 1] ?? null;
  }

  /** Replaces the open menu; the replaced one hears its onClose once. */
  openMenu(menu: Menu | null): void {
    const previous = this.menu;
    this.menu = menu;
    if (previous && previous !== menu) previous.onClose?.();
  }

  closeMenu(): void {
    this.openMenu(null);
  }

  contextMenu(event: MouseEvent | PointerEvent | null, items: MenuItems, title?: string, onClose?: () => void): void {
    event?.preventDefault();
    const menu: Menu = { items, title, onClose };
    const open = this.menu;
    if (!event && open) {
      menu.back = open;
      if (open.x !== undefined && open.y !== undefined) {
        menu.x = open.x;
        menu.y = open.y;
      }
    } else if (event && this.layout !== 'compact' && (event as PointerEvent).pointerType !== 'touch') {
      menu.x = event.clientX;
      menu.y = event.clientY;
    }
    this.openMenu(menu);
  }

  ask(title: string, value = '', options: PromptOptions = {}): Promise<string | null> {
    return new Promise((resolve) => {
      const open = this.prompt;
      this.prompt = { title, value, resolve, ...options };
      open?.resolve(null);
    });
  }

  async confirm(title: string, message = '', okLabel = '확인', danger = false): Promise<boolean> {
    const answer = await this.ask(title, '', { message, okLabel, danger, confirm: true });
    return answer !== null;
  }

  toast(text: string, kind: ToastKind = 'info', action?: ToastAction, duration = 3200, key?: string): void {
    const current = this.toasts[0];
    const id = key !== undefined && current && current.key === key ? current.id : ++this.toastSeq;
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toasts = [{ id, text, kind, action, key }];
    this.toastTimer = setTimeout(
      () => {
        this.toasts = [];
        this.toastTimer = null;
      },
      duration + (action ? 2500 : 0),
    );
  }

  dismissToast(id: number): void {
    if (this.toasts[0]?.id !== id) return;
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.toasts = [];
  }

  error(error: unknown, context = ''): void {
    this.toast(context ? failureText(context, error) : errorText(error), 'error', undefined, ERROR_TOAST_MS);
  }

  // Text scales.

  private scaleToast(text: string): void {
    this.toast(text, 'info', undefined, 1600, 'readscale');
  }

  setReadScale(value: number, toast = true): void {
    const s = settingsStore.s;
    const next = snapScale(value, READ_SCALE);
    if (next === s.readScale) return;
    s.readScale = next;
    screenMode.rememberScale(next);
    if (next !== 1) s.readScalePrev = next;
    if (toast) this.scaleToast(`글자 ${percent(next)}%`);
  }

  stepReadScale(direction: 1 | -1, toast = true): void {
    this.setReadScale(stepOnGrid(settingsStore.s.readScale, direction), toast);
  }

  readScaleUp = (toast = true) => this.stepReadScale(1, toast);
  readScaleDown = (toast = true) => this.stepReadScale(-1, toast);

  toggleReadScale(): void {
    const s = settingsStore.s;
    const target = s.readScale === 1 ? (s.readScalePrev === 1 ? 1.5 : s.readScalePrev) : 1;
    this.setReadScale(target, false);
    this.scaleToast(`글자 ${percent(s.readScale)}%`);
  }

  setLyricsSize(value: number, toast = true): void {
    const next = snapScale(value, LYRICS_SIZE);
    if (next === settingsStore.s.lyricsSize) return;
    settingsStore.s.lyricsSize = next;
    if (toast) this.scaleToast(`가사 글자 ${percent(next)}%`);
  }

  stepLyricsSize(direction: 1 | -1, toast = true): void {
    this.setLyricsSize(settingsStore.s.lyricsSize + direction * 0.05, toast);
  }

  setTextScale(value: number, toast = true): void {
    const next = snapScale(value, TEXT_SCALE);
    if (next === settingsStore.s.textScale) return;
    settingsStore.s.textScale = next;
    if (toast) this.scaleToast(`전체 글자 ${percent(next)}%`);
  }

  stepTextScale(direction: 1 | -1, toast = true): void {
    this.setTextScale(settingsStore.s.textScale + direction * 0.05, toast);
  }

  textSizeMenu(event: MouseEvent | null): void {
    const s = settingsStore.s;
    this.contextMenu(
      event,
      () => [
        {
          kind: 'step', icon: 'display', label: '전체 글자 Zoom Level', value: `${percent(s.textScale)}%`,
          minus: () => this.stepTextScale(-1, false), plus: () => this.stepTextScale(1, false), tap: () => this.setTextScale(1, false),
        },
        {
          kind: 'step', icon: 'lyrics', label: '가사', value: `${percent(s.lyricsSize)}%`,
          minus: () => this.stepLyricsSize(-1), plus: () => this.stepLyricsSize(1), tap: () => this.setLyricsSize(1.1),
        },
        {
          kind: 'step', icon: 'comment', label: 'AI · 댓글 · 팩트', value: `${percent(s.readScale)}%`,
          minus: () => this.readScaleDown(), plus: () => this.readScaleUp(), tap: () => this.toggleReadScale(),
        },
      ],
      '글자 크기',
    );
  }

  // Window and display.

  async keepScreenOn(on: boolean): Promise<void> {
    const native = hooks().KvlNative;
    try {
      if (native?.keepScreenOn) {
        await native.keepScreenOn(on);
        return;
      }
      if (inApp && (await commandApi.keepAwake(on)) === true) return;
    } catch (e) {
      console.warn('keepAwake', e);
    }
    try {
      const wake = (navigator as unknown as { wakeLock?: { request: (t: 'screen') => Promise<{ release: () => Promise<void> }> } }).wakeLock;
      if (on && !this.wakeLock && wake) {
        this.wakeLock = await wake.request('screen');
      } else if (!on && this.wakeLock) {
        const lock = this.wakeLock;
        this.wakeLock = null;
        await lock.release();
      }
    } catch {
      // No wake lock: the display may sleep; nothing else depends on it.
    }
  }
}

export const layoutState = new LayoutState();

export async function detectPlatform(): Promise<void> {
  try {
    const platform = await takePlatform();
    if (typeof platform === 'string' && platform) {
      appInfo.platform = platform;
      appInfo.mobile = platform === 'android' || platform === 'ios';
    }
  } catch {
    // The platform stays "macos"; only cosmetic choices depend on it.
  }
}

export function windowTitle(text: string): string {
  return text ? `${text} — ${FULL_TITLE}` : FULL_TITLE;
}

export function setWindowTitle(text: string): void {
  const title = windowTitle(text);
  document.title = title;
  if (inApp && !appInfo.mobile) setNativeWindowTitle(title).catch(() => {});
}

/** Two-finger pinch and Ctrl/⌘ wheel change the lyrics or the reading scale of an element. */
export function pinchZoom(el: HTMLElement, initialKind: string) {
  let kind = initialKind;
  let startDist = 0;
  let startScale = 1;
  let pinched = false;
  const wheel = new WheelStepper();
  const isLyrics = () => kind === 'lyrics';
  const current = () => (isLyrics() ? settingsStore.s.lyricsSize : settingsStore.s.readScale);
  const set = (v: number, toast: boolean) => (isLyrics() ? layoutState.setLyricsSize(v, toast) : layoutState.setReadScale(v, toast));
  const distance = (t: TouchList) => Math.hypot(t[0].clientX - t[1].clientX, t[0].clientY - t[1].clientY);

  const onStart = (e: TouchEvent) => {
    if (e.touches.length === 2) {
      startDist = distance(e.touches);
      startScale = current();
    }
  };
  const onMove = (e: TouchEvent) => {
    if (e.touches.length !== 2 || startDist <= 0) return;
    e.preventDefault();
    pinched = true;
    set((startScale * distance(e.touches)) / startDist, false);
  };
  const onEnd = (e: TouchEvent) => {
    if (e.touches.length >= 2 || !pinched) return;
    pinched = false;
    startDist = 0;
    const n = percent(current());
    layoutState.toast(isLyrics() ? `가사 글자 ${n}%` : `글자 ${n}%`, 'info', undefined, 1600, 'readscale');
  };
  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    const legacy = (e as unknown as { wheelDeltaY?: number }).wheelDeltaY ?? 0;
    const dir = wheel.step(e.deltaY, e.deltaMode, legacy);
    if (dir === 0) return;
    if (isLyrics()) layoutState.stepLyricsSize(dir);
    else layoutState.stepReadScale(dir);
  };
  el.addEventListener('touchstart', onStart, { passive: true });
  el.addEventListener('touchmove', onMove, { passive: false });
  el.addEventListener('touchend', onEnd);
  el.addEventListener('touchcancel', onEnd);
  el.addEventListener('wheel', onWheel, { passive: false });
  return {
    update(next: string) {
      kind = next;
    },
    destroy() {
      el.removeEventListener('touchstart', onStart);
      el.removeEventListener('touchmove', onMove);
      el.removeEventListener('touchend', onEnd);
      el.removeEventListener('touchcancel', onEnd);
      el.removeEventListener('wheel', onWheel);
    },
  };
}
