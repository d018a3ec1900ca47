// Treadmill mode: big text and buttons for reading from a distance, the screen kept on, the
// now-playing sheet in focus reading, and what the mode replaced put back when it ends.
import { layoutState, setScreenMode, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { DevicePair, TreadmillSettings } from '../shell/settingsDefaults';
import { percent } from '../shell/scale';

export type DeviceKind = 'phone' | 'tablet';

export const READING = ['lyrics', 'ai', 'comments', 'facts'];

interface Saved {
  readScale: number;
  npSplit: boolean;
  focusRead: boolean;
}

function readSaved(v: unknown): Saved | null {
  const o = v as Partial<Saved> | null;
  return o && typeof o === 'object' && typeof o.readScale === 'number' ? { readScale: o.readScale, npSplit: !!o.npSplit, focusRead: !!o.focusRead } : null;
}

/** npTab2 for two panes: a reading tab other than npTab. */
export function secondTab(npTab: string, npTab2: string): string {
  if (READING.includes(npTab2) && npTab2 !== npTab) return npTab2;
  return npTab === 'ai' ? 'lyrics' : 'ai';
}

class Treadmill {
  private get t(): TreadmillSettings {
    return settingsStore.s.treadmill;
  }

  get on(): boolean {
    return !!this.t?.on;
  }

  get kind(): DeviceKind {
    return layoutState.layout === 'compact' ? 'phone' : 'tablet';
  }

  get ctlTop(): boolean {
    return this.t.ctl?.[this.kind] === 'top';
  }

  get lyricsAt(): number {
    const v = this.t.lyricsAt?.[this.kind];
    return typeof v === 'number' ? v : 1;
  }

  get twoPanes(): boolean {
    return this.kind === 'tablet' && this.t.tabletSplit !== false;
  }

  private scaleOf(): number {
    const v = this.t.scale?.[this.kind];
    return typeof v === 'number' && v > 0 ? v : this.kind === 'phone' ? 1.75 : 2;
  }

  private applyPanes(): void {
    const s = settingsStore.s;
    s.npSplit = this.twoPanes;
    if (this.twoPanes) s.npTab2 = secondTab(s.npTab, s.npTab2);
  }

  start(): void {
    const s = settingsStore.s;
    this.t.saved = { readScale: s.readScale, npSplit: s.npSplit, focusRead: layoutState.focusRead };
    this.t.on = true;
    this.t.since = Date.now();
    s.readScale = this.scaleOf();
    if (!READING.includes(s.npTab)) s.npTab = 'lyrics';
    this.applyPanes();
    layoutState.focusRead = true;
    layoutState.npOpen = true;
    void layoutState.keepScreenOn(true);
    layoutState.toast('🏃 런닝머신 모드 — 끌 때는 재생 줄의 🏃 버튼', 'info', undefined, 2600);
  }

  off(): void {
    const s = settingsStore.s;
    this.t.on = false;
    const saved = readSaved(this.t.saved);
    if (saved) {
      s.readScale = saved.readScale;
      s.npSplit = saved.npSplit;
      layoutState.focusRead = saved.focusRead;
    } else layoutState.focusRead = false;
    this.t.saved = null;
    void layoutState.keepScreenOn(false);
    layoutState.toast('런닝머신 모드를 껐어요', 'info', undefined, 1600);
  }

  toggle(): void {
    if (this.on) this.off();
    else this.start();
  }

  /** At start after the settings load, and whenever the page is shown again. */
  resume(): void {
    if (!this.on) return;
    layoutState.focusRead = true;
    settingsStore.s.readScale = this.scaleOf();
    this.applyPanes();
    void layoutState.keepScreenOn(true);
  }

  /** The reading scale changed: during the mode it becomes the device's scale. */
  rememberScale(scale: number): void {
    if (!this.on) return;
    this.setPair('scale', scale);
  }

  setCtl(at: 'top' | 'bottom'): void {
    this.setPair('ctl', at);
  }

  setLyricsAt(n: number): void {
    this.setPair('lyricsAt', n);
  }

  setTwoPanes(flag: boolean): void {
    this.t.tabletSplit = flag;
    if (this.on) this.applyPanes();
  }

  menu(event: MouseEvent | null): void {
    const tablet = this.kind === 'tablet';
    const items = (): MenuItem[] => {
      const rows: MenuItem[] = [
        {
          kind: 'step',
          label: '글자 크기',
          value: `${percent(settingsStore.s.readScale)}%`,
          minus: () => layoutState.readScaleDown(),
          plus: () => layoutState.readScaleUp(),
        },
        {
          kind: 'seg',
          label: '시간·버튼 줄',
          options: [
            { value: 'top', label: '위' },
            { value: 'bottom', label: '아래' },
          ],
          value: this.ctlTop ? 'top' : 'bottom',
          pick: (v) => this.setCtl(v === 'top' ? 'top' : 'bottom'),
        },
        {
          kind: 'seg',
          label: '가사 지금 줄 — 위에 남길 줄',
          options: [
            { value: 0, label: '맨 위' },
            { value: 1, label: '1줄' },
            { value: 2, label: '2줄' },
            { value: 3, label: '3줄' },
            { value: -1, label: '가운데' },
          ],
          value: this.lyricsAt,
          pick: (v) => this.setLyricsAt(Number(v)),
        },
      ];
      if (tablet) {
        rows.push({
          kind: 'seg',
          label: '화면',
          options: [
            { value: false, label: '한 칸' },
            { value: true, label: '두 칸 (가사 | AI)' },
          ],
          value: this.t.tabletSplit !== false,
          pick: (v) => this.setTwoPanes(v === true),
        });
      }
      return rows;
    };
    layoutState.contextMenu(event, items, `🏃 런닝머신 설정 (${tablet ? '태블릿' : '폰'})`);
  }

  private setPair<K extends 'scale' | 'ctl' | 'lyricsAt'>(field: K, value: TreadmillSettings[K] extends DevicePair<infer V> ? V : never): void {
    const pair = { ...(this.t[field] as DevicePair<unknown>) } as DevicePair<unknown>;
    pair[this.kind] = value;
    (this.t[field] as DevicePair<unknown>) = pair;
  }
}

export const treadmill = new Treadmill();
setScreenMode(treadmill);
