// The global keyboard shortcuts: which action a key press asks for, given where it happened.
import { isTextField } from './menu';

export type ShortcutAction =
  | 'readUp'
  | 'readDown'
  | 'readReset'
  | 'playPause'
  | 'prevTrack'
  | 'nextTrack'
  | 'seekBack'
  | 'seekForward'
  | 'volumeUp'
  | 'volumeDown'
  | 'closeNp'
  | 'endSelect'
  | 'selectAll'
  | 'libBack'
  | 'libForward'
  | 'findInLibrary'
  | 'toggleSettings'
  | 'toggleSide'
  | 'toggleNp'
  | 'toggleMid';

export interface KeyInput {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing: boolean;
  target: EventTarget | null;
}

export interface ShortcutContext {
  layout: 'compact' | 'medium' | 'expanded';
  page: 'library' | 'search' | 'settings';
  overlayOpen: boolean; // a question dialog or a menu
  npOverlay: boolean; // the now-playing page open over the main area
  multiSelect: boolean;
  itemOpen: boolean;
  hasRows: boolean;
}

function isSlider(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && (el.matches('input[type="range"]') || el.getAttribute('role') === 'slider');
}

function isButtonLike(el: EventTarget | null): boolean {
  return (
    el instanceof HTMLElement &&
    (el.matches('button, summary, a[href], input[type="button"], input[type="submit"], input[type="checkbox"], input[type="radio"]') ||
      ['button', 'link', 'menuitem', 'tab', 'switch', 'checkbox', 'radio', 'option'].includes(el.getAttribute('role') ?? ''))
  );
}

/** The action for a key press, or null when the key is not a shortcut here. */
export function shortcutFor(e: KeyInput, c: ShortcutContext): ShortcutAction | null {
  const mod = e.ctrlKey || e.metaKey;
  if (e.isComposing) return null;
  // Reading scale keys work everywhere, text fields included.
  if (mod && !e.altKey) {
    if (e.code === 'Equal' || e.code === 'NumpadAdd') return 'readUp';
    if (e.code === 'Minus' || e.code === 'NumpadSubtract') return 'readDown';
    if (e.code === 'Digit0' || e.code === 'Numpad0') return 'readReset';
  }
  if (isTextField(e.target) || c.overlayOpen) return null;
  const lib = c.page === 'library';
  const k = e.code;
  if (k === 'Space' && !isButtonLike(e.target) && !isSlider(e.target)) return 'playPause';
  if (e.shiftKey && k === 'ArrowLeft') return 'prevTrack';
  if (e.shiftKey && k === 'ArrowRight') return 'nextTrack';
  if (k === 'ArrowLeft' && !mod && !e.altKey && !isSlider(e.target)) return 'seekBack';
  if (k === 'ArrowRight' && !mod && !e.altKey && !isSlider(e.target)) return 'seekForward';
  if (mod && k === 'ArrowUp') return 'volumeUp';
  if (mod && k === 'ArrowDown') return 'volumeDown';
  if (k === 'Escape' && c.npOverlay) return 'closeNp';
  if (k === 'Escape' && lib && c.multiSelect && !mod) return 'endSelect';
  if (mod && k === 'KeyA' && lib && !c.itemOpen && c.hasRows) return 'selectAll';
  if (k === 'Escape' && lib && c.itemOpen && !mod) return 'libBack';
  if (lib && ((mod && k === 'BracketLeft') || (e.altKey && k === 'ArrowLeft'))) return 'libBack';
  if (lib && ((mod && k === 'BracketRight') || (e.altKey && k === 'ArrowRight'))) return 'libForward';
  if (mod && k === 'KeyF') return 'findInLibrary';
  if (mod && k === 'Comma') return 'toggleSettings';
  if (mod && e.shiftKey && k === 'Backslash') return c.layout !== 'compact' ? 'toggleSide' : null;
  if (mod && e.altKey && k === 'Backslash') return c.layout === 'expanded' ? 'toggleNp' : null;
  if (mod && k === 'Backslash') return c.layout === 'expanded' ? 'toggleMid' : null;
  return null;
}
