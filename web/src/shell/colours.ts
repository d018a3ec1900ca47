// Colours of translated text. "theme" keeps the palette's own translation colour.

export interface TranslationColour {
  id: string;
  label: string;
  light: string;
  dark: string;
}

export const translationColours: readonly TranslationColour[] = [
  { id: 'ink', label: '검정', light: '#1f1a17', dark: '#f2ece6' },
  { id: 'brown', label: '짙은 갈색', light: '#6b3a1f', dark: '#d9a77a' },
  { id: 'navy', label: '남색', light: '#1f3a6b', dark: '#a4bbe8' },
  { id: 'theme', label: '파랑', light: '#2563c9', dark: '#8ab8ff' },
  { id: 'teal', label: '청록', light: '#0f5f5b', dark: '#7fd1cb' },
  { id: 'green', label: '짙은 초록', light: '#2f6b3a', dark: '#93d3a2' },
  { id: 'brick', label: '벽돌', light: '#962f1d', dark: '#f0a290' },
  { id: 'plum', label: '자주', light: '#8a2c5a', dark: '#e3a0c4' },
  { id: 'violet', label: '보라', light: '#5a3a99', dark: '#c4abf0' },
  { id: 'gray', label: '회색', light: '#57514c', dark: '#bdb5ad' },
];

/** Sets `--trans` for a known colour other than "theme"; otherwise leaves the palette's value. */
export function applyTransColor(
  id: string,
  mode: 'dark' | 'light',
  element: HTMLElement = document.documentElement,
): void {
  const colour = translationColours.find((c) => c.id === id);
  if (!colour || colour.id === 'theme') return;
  element.style.setProperty('--trans', mode === 'dark' ? colour.dark : colour.light);
}
