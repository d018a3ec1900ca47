// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { applyPalette, applyTheme, restoreThemeBoot, saveThemeBoot, THEME_BOOT_KEY, themeMode } from './theme';
import { PALETTE_VARS, paletteById, palettes, rgba } from './palettes';

function freshRoot(): HTMLElement {
  const el = document.createElement('div');
  document.body.append(el);
  return el;
}

describe('palettes', () => {
  it('has the eleven palettes in picker order, each with both modes complete', () => {
    expect(palettes.map((p) => p.id)).toEqual([
      'default', 'nord', 'dracula', 'solarized', 'catppuccin', 'gruvbox', 'rosepine', 'tokyonight', 'stage', 'sepia', 'contrast',
    ]);
    for (const p of palettes) {
      for (const set of [p.dark, p.light]) {
        for (const value of Object.values(set)) if (typeof value === 'string') expect(value).toMatch(/^#[0-9a-f]{6}$/);
        expect(Object.keys(set).filter((k) => k !== 'line')).toHaveLength(14);
      }
    }
  });

  it.each([
    ['nord', 'nord'],
    ['nope', 'default'],
    [undefined, 'default'],
  ])('paletteById(%s) is %s', (id, expected) => {
    expect(paletteById(id).id).toBe(expected);
  });

  it('writes three-digit colours as their six-digit form with three-decimal opacity', () => {
    expect(rgba('#fff', 0.16)).toBe('rgba(255, 255, 255, 0.16)');
    expect(rgba('#3b4252', 0.7777)).toBe('rgba(59, 66, 82, 0.778)');
  });
});

describe('applyPalette', () => {
  let el: HTMLElement;
  beforeEach(() => {
    el = freshRoot();
    document.head.innerHTML = '<meta name="theme-color" content="#0f0d0b">';
  });

  it('sets the derived variables of nord in dark mode', () => {
    applyPalette('nord', 'dark', el);
    expect(el.style.getPropertyValue('--glass')).toBe('rgba(59, 66, 82, 0.78)');
    expect(el.style.getPropertyValue('--line')).toBe('rgba(236, 239, 244, 0.09)');
    expect(el.style.getPropertyValue('--shadow')).toBe('0 10px 40px rgba(0, 0, 0, 0.45)');
    expect(el.dataset.palette).toBe('nord');
    expect(document.querySelector('meta[name="theme-color"]')!.getAttribute('content')).toBe('#2e3440');
  });

  it('uses the contrast line opacities and a tinted light shadow', () => {
    applyPalette('contrast', 'light', el);
    expect(el.style.getPropertyValue('--line')).toBe('rgba(0, 0, 0, 0.26)');
    expect(el.style.getPropertyValue('--line-2')).toBe('rgba(0, 0, 0, 0.45)');
    expect(el.style.getPropertyValue('--shadow')).toBe('0 10px 40px rgba(0, 0, 0, 0.16)');
    expect(el.style.getPropertyValue('--accent-soft')).toBe('rgba(0, 64, 193, 0.13)');
  });

  it('going back to default leaves only --kword of the palette variables', () => {
    el.style.setProperty('--scale', '1.1');
    applyPalette('nord', 'dark', el);
    applyPalette('default', 'dark', el);
    const left = PALETTE_VARS.filter((v) => el.style.getPropertyValue(v) !== '');
    expect(left).toEqual(['--kword']);
    expect(el.style.getPropertyValue('--kword')).toBe('#d2691e');
    expect(el.style.getPropertyValue('--scale')).toBe('1.1');
  });

  it('shows default for an unknown id and says so in the data attribute', () => {
    applyPalette('bogus', 'light', el);
    expect(el.dataset.palette).toBe('default');
  });
});

describe('theme boot record', () => {
  beforeEach(() => localStorage.clear());

  it('records the variables, mode and palette of contrast in light mode', () => {
    const el = freshRoot();
    applyTheme({ theme: 'light', palette: 'contrast', transColor: 'theme', textScale: 1, loaded: true, prefersDark: true }, el);
    const record = JSON.parse(localStorage.getItem(THEME_BOOT_KEY)!);
    expect(record.theme).toBe('light');
    expect(record.palette).toBe('contrast');
    expect(record.css).toContain('--bg: #ffffff');
    expect(record.css).toContain('--line: rgba(0, 0, 0, 0.26)');
  });

  it('restores colours, mode and palette before the first frame', () => {
    const a = freshRoot();
    applyTheme({ theme: 'dark', palette: 'gruvbox', transColor: 'navy', textScale: 1.2, loaded: true, prefersDark: false }, a);
    const b = freshRoot();
    restoreThemeBoot(b);
    expect(b.dataset.theme).toBe('dark');
    expect(b.dataset.palette).toBe('gruvbox');
    expect(b.style.getPropertyValue('--bg')).toBe('#1d2021');
    expect(b.style.getPropertyValue('--trans')).toBe('#a4bbe8');
    expect(b.style.getPropertyValue('--scale')).toBe('1.2');
  });

  it.each([['not json'], ['null'], ['']])('ignores a broken record %j', (text) => {
    localStorage.setItem(THEME_BOOT_KEY, text);
    const el = freshRoot();
    el.style.setProperty('--bg', '#123456');
    restoreThemeBoot(el);
    expect(el.style.getPropertyValue('--bg')).toBe('#123456');
  });

  it('survives storage that refuses access', () => {
    const el = freshRoot();
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error('denied');
    };
    try {
      expect(() => saveThemeBoot(el)).not.toThrow();
    } finally {
      Storage.prototype.setItem = original;
    }
  });
});

describe('applyTheme', () => {
  it('before the settings are loaded sets only the text scale', () => {
    const el = freshRoot();
    applyTheme({ theme: 'light', palette: 'nord', transColor: 'ink', textScale: 0.9, loaded: false, prefersDark: true }, el);
    expect(el.style.cssText).toBe('--scale: 0.9;');
    expect(el.dataset.theme).toBeUndefined();
  });

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('theme %s with dark preference %s gives %s', (theme, prefersDark, mode) => {
    expect(themeMode(theme, prefersDark)).toBe(mode);
  });

  it('the translation colour replaces the palette colour, "theme" keeps it', () => {
    const el = freshRoot();
    applyTheme({ theme: 'dark', palette: 'nord', transColor: 'brick', textScale: 1, loaded: true, prefersDark: true }, el);
    expect(el.style.getPropertyValue('--trans')).toBe('#f0a290');
    applyTheme({ theme: 'dark', palette: 'nord', transColor: 'theme', textScale: 1, loaded: true, prefersDark: true }, el);
    expect(el.style.getPropertyValue('--trans')).toBe('#9ec3ea');
  });
});
