// The global keyboard shortcuts: which action a key press asks for, given where it happened.
import { isTextField } from './menu';
import { focusTakesKey } from './focusKeys';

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
  overlayOpen: boolean; // a question dialog, a menu or the folder dialog
  npOverlay: boolean; // the now-playing page open over the main area
  multiSelect: boolean;
  itemOpen: boolean;
  hasRows: boolean;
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
  // A key the focused control handles itself is that control's (Space on a button, arrows in a range).
  if (focusTakesKey({ key: k === 'Space' ? ' ' : k, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, target: e.target })) return null;
  if (k === 'Space') return 'playPause';
  if (e.shiftKey && k === 'ArrowLeft') return 'prevTrack';
  if (e.shiftKey && k === 'ArrowRight') return 'nextTrack';
  if (k === 'ArrowLeft' && !mod && !e.altKey) return 'seekBack';
  if (k === 'ArrowRight' && !mod && !e.altKey) return 'seekForward';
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
