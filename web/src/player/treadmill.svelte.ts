// Stand-in for treadmill mode until the now-playing side lands: the calls the frame makes,
// backed by the `treadmill` setting.
import { settingsStore } from '../shell/settings.svelte';

class Treadmill {
  get on(): boolean {
    return !!settingsStore.s.treadmill?.on;
  }

  toggle(): void {
    if (this.on) this.off();
    else settingsStore.s.treadmill.on = true;
  }

  off(): void {
    settingsStore.s.treadmill.on = false;
  }

  /** Treadmill mode keeps its own reading scale; the real mode remembers this one. */
  rememberScale(_scale: number): void {}

  /** Resumes the saved state after start or when the page is shown again. */
  resume(): void {}
}

export const treadmill = new Treadmill();
