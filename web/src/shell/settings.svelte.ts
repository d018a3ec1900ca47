// The interface's settings, kept in the store file "settings.json".
//
// Use: read and write `settingsStore.s` directly (`settingsStore.s.volume = 60`); every key,
// nested ones included, is deeply reactive. Once `load()` has run, the store watches the whole
// object itself and writes it 400 ms after the last change, and at once when the page is hidden,
// so callers never save by hand. `flush()` writes a pending save now.
//
// `loadProblem` holds a Korean message when the saved file could not be used; the frame shows it
// once as a toast (`takeLoadProblem()` hands it over and clears it).

import { untrack } from 'svelte';
import { commandApi } from './commandApi';
import { SETTINGS_FILE, takeSettingsText } from './earlyCommands';
import { keepAside } from './keptAside';
import { defaultSettings, type Settings } from './settingsDefaults';
import { loadSettings } from './settingsLoad';

export type { Settings } from './settingsDefaults';

export { SETTINGS_FILE };
/** An unusable settings file is copied to "settings.bad-<time>-<random>.json" before the
 * defaults are saved over it; each such copy gets its own name. */
export const SETTINGS_BAD_BASE = 'settings.bad';
export const SAVE_DELAY_MS = 400;
const PROMPT_HISTORY_MAX = 30;

export class SettingsStore {
  s = $state<Settings>(defaultSettings());
  loaded = $state(false);
  loadProblem = $state('');

  #timer: ReturnType<typeof setTimeout> | undefined;
  #loading: Promise<void> | undefined;
  // Set when the file exists but could not be read or kept aside: writing would destroy it.
  #readOnly = false;
  #stopWatching: (() => void) | undefined;

  /** Reads, converts and migrates the saved settings. Runs once; later calls share the first. */
  load(): Promise<void> {
    this.#loading ??= this.#load();
    return this.#loading;
  }

  async #load(): Promise<void> {
    let text: string | null;
    try {
      text = await takeSettingsText();
    } catch (err) {
      console.warn('settings load failed', err);
      this.#readOnly = true;
      this.loadProblem = `설정 파일을 읽지 못해 기본 설정으로 시작합니다 (${String(err)}). 파일을 지키려고 이번에 바꾼 설정은 저장하지 않습니다.`;
      this.#finish();
      return;
    }
    if (text !== null && text !== '') {
      try {
        this.s = loadSettings(JSON.parse(text)).settings;
      } catch (err) {
        console.warn('settings load failed', err);
        this.s = defaultSettings();
        await this.#keepAside(text);
      }
    }
    this.#finish();
  }

  async #keepAside(text: string): Promise<void> {
    try {
      const kept = await keepAside(commandApi, SETTINGS_BAD_BASE, '.json', text);
      this.loadProblem = `설정 파일이 손상되어 기본 설정으로 시작합니다. 원래 파일은 ${kept}으로 옮겨 두었습니다.`;
    } catch (err) {
      this.#readOnly = true;
      this.loadProblem = `설정 파일이 손상되어 기본 설정으로 시작합니다. 원래 파일을 옮겨 두지 못해 이번에 바꾼 설정은 저장하지 않습니다 (${String(err)}).`;
    }
  }

  #finish(): void {
    this.loaded = true;
    this.#watch();
    // Converted, migrated or first-start settings reach the file without waiting for a change.
    this.save();
  }

  #watch(): void {
    if (this.#stopWatching) return;
    const stopEffect = $effect.root(() => {
      $effect(() => {
        JSON.stringify(this.s); // depend on every key, nested ones included
        untrack(() => this.save());
      });
    });
    const onHide = () => {
      if (document.visibilityState === 'hidden') this.flush();
    };
    const onPageHide = () => this.flush();
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onHide);
    if (typeof window !== 'undefined') window.addEventListener('pagehide', onPageHide);
    this.#stopWatching = () => {
      stopEffect();
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onHide);
      if (typeof window !== 'undefined') window.removeEventListener('pagehide', onPageHide);
    };
  }

  /** Schedules a write 400 ms from now, replacing a pending one. Does nothing before `load`. */
  save(): void {
    if (!this.loaded || this.#readOnly) return;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#write();
    }, SAVE_DELAY_MS);
  }

  /** Writes a pending save at once; nothing when none is pending. */
  flush(): void {
    if (this.#timer === undefined) return;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#write();
  }

  #write(): void {
    const text = JSON.stringify($state.snapshot(this.s));
    // Not reported: the next change writes the whole object again.
    commandApi.storeWrite(SETTINGS_FILE, text).catch(() => {});
  }

  /** Hands over the load problem message once. */
  takeLoadProblem(): string {
    const text = this.loadProblem;
    this.loadProblem = '';
    return text;
  }

  /** Keeps an earlier text of a prompt, newest first, unless it is already the newest. */
  rememberPrompt(id: string, text: string): void {
    const history = this.s.promptHistory;
    const list = Array.isArray(history[id]) ? history[id] : [];
    if (list[0]?.prompt === text) return;
    history[id] = [{ at: Date.now(), prompt: text }, ...list].slice(0, PROMPT_HISTORY_MAX);
  }

  /**
   * Runs a one-time migration of a later start step unless `migrated` already holds its id, and
   * records the id only when `run` did not answer false: a step whose feature cannot act yet
   * (its store or key status is missing) stays pending for a later start.
   */
  migrateOnce(id: string, run: () => boolean | void): void {
    if (this.s.migrated.includes(id)) return;
    if (run() === false) return;
    this.s.migrated.push(id);
  }

  /** Stops watching and drops a pending save (tests). */
  dispose(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#stopWatching?.();
    this.#stopWatching = undefined;
  }
}

export const settingsStore = new SettingsStore();
