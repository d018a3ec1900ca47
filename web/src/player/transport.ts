// Pure rules of the transport row, the seek bar, the mute button and the video slot's shape.
import { formatDuration } from '../shell/text';

export type RepeatMode = 'off' | 'all' | 'one';

export interface TransportInput {
  hasTrack: boolean;
  playing: boolean;
  time: number;
  hasNext: boolean;
}

export interface TransportDisabled {
  prev: boolean;
  back: boolean;
  play: boolean;
  stop: boolean;
  forward: boolean;
  next: boolean;
}

/** Shuffle and repeat are never disabled; the rest need a track. */
export function transportDisabled(p: TransportInput): TransportDisabled {
  const none = !p.hasTrack;
  return {
    prev: none,
    back: none,
    play: none,
    stop: none || (!p.playing && p.time <= 0),
    forward: none,
    next: none || !p.hasNext,
  };
}

export type TransportSize = 'lg' | 'md';

/** Icon sizes in px, large and medium. */
export const ICON_SIZES = {
  shuffle: [22, 19],
  prev: [28, 22],
  back: [26, 21],
  play: [25, 21],
  stop: [22, 18],
  forward: [26, 21],
  next: [28, 22],
  repeat: [22, 19],
} as const;

export const iconSize = (button: keyof typeof ICON_SIZES, size: TransportSize): number => ICON_SIZES[button][size === 'lg' ? 0 : 1];

export const REPEAT_TITLES: Record<RepeatMode, string> = { off: '반복 끔', all: '전체 반복', one: '한 곡 반복' };

export const shuffleTitle = (on: boolean): string => (on ? '셔플 켜짐 (보이는 순서대로 재생)' : '셔플');

/** Fill of the seek bar in percent. */
export function seekPercent(shown: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.min(100, Math.max(0, (shown / duration) * 100));
}

/** The time under the pointer; null with an unknown duration (the bar ignores the pointer). */
export function pointerTime(clientX: number, left: number, width: number, duration: number): number | null {
  if (!(duration > 0) || !(width > 0)) return null;
  const f = Math.min(1, Math.max(0, (clientX - left) / width));
  return f * duration;
}

export const timeText = (seconds: number, known = true): string => (known ? formatDuration(seconds) : '--:--');

/** Ticks for the chapters after 0, in percent. */
export function chapterTicks(chapters: readonly { start: number; title: string }[], duration: number): { at: number; title: string }[] {
  if (!(duration > 0)) return [];
  return chapters.filter((c) => c.start > 0).map((c) => ({ at: Math.min(100, (c.start / duration) * 100), title: c.title }));
}

/** The seek keys always move 5 s, whatever the seek-step setting says. */
export function seekKeyDelta(key: string): number {
  return key === 'ArrowLeft' ? -5 : key === 'ArrowRight' ? 5 : 0;
}

export const UNMUTE_VOLUME = 70;

/** Mute: any volume goes to 0; from 0 back to 70, not to the volume before. */
export const muteTarget = (volume: number): number => (volume > 0 ? 0 : UNMUTE_VOLUME);

/**
 * Where a small panel opened from a button goes: centred over it, 6 px above, or below when the
 * window has no room above; always 8 px inside the window.
 */
export function placeOver(
  anchor: { left: number; right: number; top: number; bottom: number },
  width: number,
  height: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(8, Math.min(centre - width / 2, winW - width - 8));
  const above = anchor.top - 6 - height;
  const top = above >= 8 ? above : Math.max(8, Math.min(anchor.bottom + 6, winH - height - 8));
  return { left, top };
}

/** The slot's aspect ratio: null at full height, "collapsed" at 0, else "16 / <9×frac>". */
export function slotAspect(frac: number): string | null {
  if (!(frac > 0)) return 'collapsed';
  if (frac >= 1) return null;
  return `16 / ${(9 * frac).toFixed(3)}`;
}

/** A touch on the mini bar that ends this far above its start opens the sheet. */
export const MINI_SWIPE_PX = 30;
export const isSwipeUp = (startY: number, endY: number): boolean => startY - endY > MINI_SWIPE_PX;

export type VolumePanelKey = 'close' | 'into' | 'backToButton' | 'out' | null;

/**
 * The open volume panel's keys. It sits at the end of the document, yet Tab goes through it as
 * if it followed its button: button → panel's controls → what follows the button; leaving it
 * either way closes it. Escape closes it from anywhere: no control keeps Escape.
 */
export function volumePanelKey(key: string, shift: boolean, at: 'button' | 'first' | 'last' | 'other'): VolumePanelKey {
  if (key === 'Escape') return 'close';
  if (key !== 'Tab') return null;
  if (at === 'button') return shift ? 'out' : 'into';
  if (at === 'first' && shift) return 'backToButton';
  if (at === 'last' && !shift) return 'out';
  return null;
}
