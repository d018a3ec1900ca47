// What a key does in a question dialog, once the focused control has had its say.
import { modalOwnsKey, type KeyPress } from './focusKeys';

export type PromptKeyAction = 'ok' | 'cancel' | null;

export function promptKeyAction(
  e: KeyPress & { target: EventTarget | null; isComposing?: boolean; keyCode?: number },
  panel: Element | null,
): PromptKeyAction {
  // Escape leaves whatever has the focus: no control here keeps it.
  if (e.key === 'Escape') return 'cancel';
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return null;
  // Enter on 취소 presses 취소; in a multi-line field it breaks the line (Ctrl or ⌘ answers).
  return modalOwnsKey(e, panel) ? 'ok' : null;
}
