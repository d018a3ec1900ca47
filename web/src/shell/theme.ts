// Applying palettes to the root element and the theme boot record that restores the last
// applied colours before the first frame, so the window never flashes in the wrong colours.
import { PALETTE_VARS, paletteById, paletteVars, type Mode, type TokenSet } from './palettes';
import { applyTransColor } from './colours';

export const THEME_BOOT_KEY = 'kvl-theme-boot';

function rootElement(): HTMLElement {
  return document.documentElement;
}

/** The mode a theme setting stands for: "system" follows the desktop's preference. */
export function themeMode(theme: string, prefersDark: boolean): Mode {
  if (theme === 'light' || theme === 'dark') return theme;
  return prefersDark ? 'dark' : 'light';
}

export function applyPalette(id: string, mode: Mode, el: HTMLElement = rootElement()): TokenSet {
  const palette = paletteById(id);
  const set = palette[mode];
  if (palette.id === 'default') {
    // The style sheet carries the default colours; only --kword has no value there.
    for (const name of PALETTE_VARS) el.style.removeProperty(name);
    el.style.setProperty('--kword', set.kword);
  } else {
    for (const [name, value] of Object.entries(paletteVars(set, mode))) el.style.setProperty(name, value);
  }
  el.dataset.palette = palette.id;
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', set.bg);
  return set;
}

export function saveThemeBoot(el: HTMLElement = rootElement()): void {
  try {
    const record = { css: el.style.cssText, theme: el.dataset.theme, palette: el.dataset.palette };
    localStorage.setItem(THEME_BOOT_KEY, JSON.stringify(record));
  } catch {
    // Without storage the next start simply shows the style sheet's colours first.
  }
}

export function restoreThemeBoot(el: HTMLElement = rootElement()): void {
  try {
    const text = localStorage.getItem(THEME_BOOT_KEY);
    if (!text) return;
    const record = JSON.parse(text) as { css?: unknown; theme?: unknown; palette?: unknown } | null;
    if (!record || typeof record !== 'object') return;
    el.style.cssText = typeof record.css === 'string' ? record.css : '';
    if (typeof record.theme === 'string' && record.theme) el.dataset.theme = record.theme;
    if (typeof record.palette === 'string' && record.palette) el.dataset.palette = record.palette;
  } catch {
    // A missing or unreadable record leaves the style sheet's colours.
  }
}

export interface ThemeInput {
  theme: string;
  palette: string;
  transColor: string;
  textScale: number;
  loaded: boolean;
  prefersDark: boolean;
}

/**
 * Applies mode, palette, translation colour and text scale to the root and remembers the
 * result for the next start. Before the settings are loaded only the text scale is set, so the
 * restored boot record stays in place.
 */
export function applyTheme(t: ThemeInput, el: HTMLElement = rootElement()): void {
  const mode = themeMode(t.theme, t.prefersDark);
  el.style.setProperty('--scale', String(t.textScale));
  if (!t.loaded) return;
  el.dataset.theme = mode;
  applyPalette(t.palette, mode, el);
  applyTransColor(t.transColor, mode, el);
  saveThemeBoot(el);
}
