// Who a key press belongs to. A key that the focused control handles itself (Enter and Space on a
// button, arrows in a range or a text field) is that control's; the window-wide handlers (a
// dialog's, a menu's, a list's, the shortcuts) act only on the rest.

export type ControlKind = 'none' | 'button' | 'toggle' | 'radio' | 'range' | 'text' | 'multiline' | 'select' | 'treeitem';

const BUTTON_ROLES = ['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'switch', 'checkbox', 'option'];
const BUTTON_INPUTS = ['button', 'submit', 'reset', 'image', 'color', 'file'];
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
const PAGING = ['Home', 'End', 'PageUp', 'PageDown'];

export function controlKind(el: EventTarget | null): ControlKind {
  if (typeof HTMLElement === 'undefined' || !(el instanceof HTMLElement)) return 'none';
  if (el === document.body || el === document.documentElement) return 'none';
  if (el instanceof HTMLTextAreaElement) return 'multiline';
  if (el instanceof HTMLSelectElement) return 'select';
  if (el instanceof HTMLInputElement) {
    if (el.type === 'range') return 'range';
    if (el.type === 'checkbox') return 'toggle';
    if (el.type === 'radio') return 'radio';
    return BUTTON_INPUTS.includes(el.type) ? 'button' : 'text';
  }
  if (el.isContentEditable) return 'multiline';
  // A native button keeps a button's keys whatever role it plays (a segment drawn as a radio).
  if (el.matches('button, summary, a[href]')) return 'button';
  const role = el.getAttribute('role') ?? '';
  if (role === 'slider') return 'range';
  if (role === 'radio') return 'radio';
  if (role === 'treeitem') return 'treeitem';
  if (role === 'textbox') return el.getAttribute('aria-multiline') === 'true' ? 'multiline' : 'text';
  return BUTTON_ROLES.includes(role) ? 'button' : 'none';
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

/** Whether a control of this kind does something with the key itself. */
export function kindTakesKey(kind: ControlKind, e: KeyPress): boolean {
  const k = e.key;
  const mod = !!(e.ctrlKey || e.metaKey);
  switch (kind) {
    case 'button':
      return k === 'Enter' || k === ' ';
    case 'toggle':
      return k === ' ';
    case 'radio':
      return k === ' ' || ARROWS.includes(k);
    case 'range':
      // Space too: a press meant for the slider never toggles playback.
      return k === ' ' || (!mod && (ARROWS.includes(k) || PAGING.includes(k)));
    case 'treeitem':
      return k === 'Enter' || ARROWS.includes(k);
    case 'select':
      return k === 'Enter' || k === ' ' || ARROWS.includes(k) || PAGING.includes(k);
    case 'text':
      // Up, Down, Enter and Escape mean nothing to one line of text.
      return k === ' ' || k === 'ArrowLeft' || k === 'ArrowRight' || k === 'Home' || k === 'End' || k === 'Backspace' || k === 'Delete' || k.length === 1;
    case 'multiline':
      if (k === 'Enter') return !mod;
      return k === ' ' || ARROWS.includes(k) || PAGING.includes(k) || k === 'Backspace' || k === 'Delete' || k.length === 1;
    default:
      return false;
  }
}

/** Whether the focused control (the event's target) handles this key itself. */
export function focusTakesKey(e: KeyPress & { target: EventTarget | null }): boolean {
  return kindTakesKey(controlKind(e.target), e);
}

/**
 * Whether a window-wide handler of a region (a list, a panel) may act on the key: the focus is on
 * nothing, on the region itself, or on something inside it that leaves the key alone.
 */
export function regionOwnsKey(e: KeyPress & { target: EventTarget | null }, region: Element | null): boolean {
  const t = e.target;
  if (!(t instanceof Element) || t === document.body || t === document.documentElement) return true;
  if (!region || !(t instanceof Node) || !region.contains(t)) return false;
  return !focusTakesKey(e);
}

/**
 * A modal panel's keys: everything behind it is out of reach, so a key whose target lies behind
 * it is never the panel's, and only a control inside the panel that handles the key keeps it. The
 * focus on nothing (the body) leaves the key to the panel.
 */
export function modalOwnsKey(e: KeyPress & { target: EventTarget | null }, panel: Element | null): boolean {
  const t = e.target;
  if (!(t instanceof Node) || t === document.body || t === document.documentElement) return true;
  if (!panel || !panel.contains(t)) return false;
  return !focusTakesKey(e);
}

/** Enter or Space on an element that draws itself as a button (a row with role "button"). */
export function isPress(e: KeyPress & { target: EventTarget | null; currentTarget: EventTarget | null; isComposing?: boolean }): boolean {
  return (e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget && !e.isComposing;
}

/**
 * Tab or Shift+Tab. WebKitGTK hands Shift+Tab over as the key ISO_Left_Tab, which the page sees
 * with the key "Unidentified" and the code "Tab".
 */
export function isTabKey(e: { key: string; code?: string }): boolean {
  return e.key === 'Tab' || e.code === 'Tab';
}

// What Tab stops at in a panel: its controls, and the rows of a menu, which the arrows walk too.
const TAB_STOPS = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"]), [role^="menuitem"]';

/**
 * Keeps Tab and Shift+Tab inside a modal panel, going round at its ends. A step between two
 * controls in the Tab order is the engine's, which draws the focus ring as a key move; every other
 * is taken here: from a row of a menu (focusable, out of the Tab order) the engine's next stop
 * lies behind the panel.
 */
export function wrapTab(e: KeyboardEvent, panel: HTMLElement | null): void {
  if (!isTabKey(e) || !panel) return;
  const all = [...panel.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (el) => !el.hasAttribute('disabled') && el.getAttribute('aria-disabled') !== 'true' && el.getClientRects().length > 0,
  );
  if (!all.length) {
    e.preventDefault();
    panel.focus({ preventScroll: true });
    return;
  }
  const at = document.activeElement;
  let to: HTMLElement | undefined;
  if (at instanceof Node && panel.contains(at)) {
    // The next stop after the focus in the document's order (a row's own button follows the row).
    const side = e.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
    const ahead = all.filter((el) => el !== at && at.compareDocumentPosition(el) & side);
    to = e.shiftKey ? ahead[ahead.length - 1] : ahead[0];
    if (to && at instanceof HTMLElement && at.tabIndex >= 0 && to.tabIndex >= 0) return;
  }
  e.preventDefault();
  (to ?? (e.shiftKey ? all[all.length - 1] : all[0])).focus();
}

/**
 * The first steps of a modal panel's window-wide key handler: Tab goes round inside the panel;
 * any other key is `actionFor`'s, and a key it gives an action to goes no further. A key that
 * something else took already is not the panel's: the Enter that chose a menu's "삭제" opens
 * the question and must not answer it too.
 */
export function modalPanelKey<A extends string>(
  e: KeyboardEvent,
  panel: HTMLElement | null,
  actionFor: (e: KeyboardEvent, panel: HTMLElement | null) => A | null,
): A | null {
  if (e.defaultPrevented) return null;
  if (isTabKey(e)) {
    wrapTab(e, panel);
    return null;
  }
  const action = actionFor(e, panel);
  if (!action) return null;
  e.preventDefault();
  e.stopPropagation();
  return action;
}
