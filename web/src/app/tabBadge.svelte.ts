// The translation badge of a now-playing tab: a dot while translating, a mark after a failure,
// and a check for a short while after a run finishes.
import type { Phase } from '../shell/commentText';
import type { BadgeMark } from '../player/npTabs';

/** How long the check stays after a run finishes. */
export const OK_SHOWN_MS = 2200;

export class TranslationBadge {
  mark = $state<BadgeMark | null>(null);
  private last: Phase = 'idle';
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** Follows the tab's phase; `off` when the tab shows untranslated text only. */
  update(phase: Phase, off: boolean): void {
    const before = this.last;
    this.last = phase;
    if (phase === before && this.mark === 'ok' && !off) return;
    this.clearTimer();
    if (off || phase === 'idle') this.mark = null;
    else if (phase !== 'ok') this.mark = phase;
    else if (before === 'run') {
      this.mark = 'ok';
      this.timer = setTimeout(() => {
        this.timer = null;
        this.mark = null;
      }, OK_SHOWN_MS);
    } else this.mark = null;
  }

  dispose(): void {
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
