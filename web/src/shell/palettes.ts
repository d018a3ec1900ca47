// Colour palettes. Each mode variant is a token set that becomes the root's style variables.

export interface TokenSet {
  bg: string;
  bg1: string;
  bg2: string;
  bg3: string;
  text: string;
  text2: string;
  text3: string;
  accent: string;
  accent2: string;
  accentInk: string;
  danger: string;
  ok: string;
  trans: string;
  kword: string;
  /** Opacities of the two line colours (0.09 and 0.16 when absent). */
  line?: [number, number];
}

export interface Palette {
  id: string;
  name: string;
  desc: string;
  dark: TokenSet;
  light: TokenSet;
}

export type Mode = 'dark' | 'light';

// Token order of the compact rows below.
const ORDER = ['bg', 'bg1', 'bg2', 'bg3', 'text', 'text2', 'text3', 'accent', 'accent2', 'accentInk', 'danger', 'ok', 'trans', 'kword'] as const;

function tokens(row: string, line?: [number, number]): TokenSet {
  const values = row.trim().split(/\s+/);
  const set = {} as Record<string, string>;
  ORDER.forEach((key, i) => (set[key] = values[i]));
  const result = set as unknown as TokenSet;
  if (line) result.line = line;
  return result;
}

export const palettes: Palette[] = [
  {
    id: 'default', name: '기본', desc: '에스프레소 · 살구',
    dark: tokens('#120e0c #1a1512 #231c18 #2e2520 #f6ece4 #c9b8ab #8f7e72 #ff9f6b #ffb98f #2a1712 #ff6b6b #6fd3a0 #8ab8ff #d2691e'),
    light: tokens('#fbf7f3 #ffffff #f3ece6 #e9dfd7 #2a1d17 #5e4b40 #958174 #e8743b #f08a55 #ffffff #d64545 #2e9e6a #2563c9 #d2691e'),
  },
  {
    id: 'nord', name: '노드', desc: '북극의 푸른 서리',
    dark: tokens('#2e3440 #3b4252 #434c5e #4c566a #eceff4 #d8dee9 #a3aec2 #88c0d0 #9fd0dd #242933 #e0868e #a3be8c #9ec3ea #ebcb8b'),
    light: tokens('#eceff4 #f8f9fb #e2e7ef #d8dee9 #2e3440 #434c5e #66708a #4a6c96 #5e81ac #ffffff #a8404a #4c7a3c #2f6694 #a05a10'),
  },
  {
    id: 'dracula', name: '드라큘라', desc: '보라 · 분홍 네온 밤',
    dark: tokens('#21222c #282a36 #343746 #44475a #f8f8f2 #c9cbe0 #8f96c0 #bd93f9 #cba9fa #1d1e26 #ff5555 #50fa7b #8be9fd #ffb86c'),
    light: tokens('#fbf9f2 #ffffff #f0ede2 #e5e1d2 #1f1f1f #4a4859 #6f6c80 #644ac9 #7660d3 #ffffff #cb3a2a #14710a #036a96 #a34d14'),
  },
  {
    id: 'solarized', name: '솔라라이즈드', desc: '정밀하게 맞춘 청록 · 황토',
    dark: tokens('#002b36 #073642 #0b3d4a #14495a #eee8d5 #a5b1b0 #7d9093 #b58900 #c99a12 #002b36 #f0605a #97ad00 #5ab0e8 #e0742f'),
    light: tokens('#fdf6e3 #fffcf2 #eee8d5 #e4dcc4 #073642 #4c616a #6c7f86 #1f6fa8 #268bd2 #ffffff #c22c29 #5f6e00 #12706b #b14214'),
  },
  {
    id: 'catppuccin', name: '캣푸치노', desc: '부드러운 파스텔 (Mocha · Latte)',
    dark: tokens('#181825 #1e1e2e #313244 #45475a #cdd6f4 #bac2de #9399b2 #cba6f7 #d7baf9 #1e1e2e #f38ba8 #a6e3a1 #89b4fa #fab387'),
    light: tokens('#eff1f5 #f8f9fb #e6e9ef #dce0e8 #4c4f69 #5c5f77 #6f7287 #8839ef #9a55f1 #ffffff #d20f39 #2f8a1f #1857d6 #c24e00'),
  },
  {
    id: 'gruvbox', name: '그루브박스', desc: '따뜻한 레트로 앰버',
    dark: tokens('#1d2021 #282828 #3c3836 #504945 #ebdbb2 #d5c4a1 #a89984 #fabd2f #fbcb56 #282828 #fb4934 #b8bb26 #83a598 #fe8019'),
    light: tokens('#fbf1c7 #f9f5d7 #ebdbb2 #d5c4a1 #3c3836 #504945 #6f6359 #af3a03 #c24a0e #fbf1c7 #9d0006 #6f6a0d #076678 #8f5a0a'),
  },
  {
    id: 'rosepine', name: '로제 파인', desc: '장미 · 소나무 은은한 저녁',
    dark: tokens('#191724 #1f1d2e #26233a #353148 #e0def4 #a9a5c4 #7f7b98 #ebbcba #f2cfcd #191724 #eb6f92 #9ccfd8 #c4a7e7 #f6c177'),
    light: tokens('#faf4ed #fffaf3 #f2e9e1 #e6dcd2 #575279 #615d80 #7d7894 #a2546a #b4637a #ffffff #b4374f #286983 #286983 #9a5c0f'),
  },
  {
    id: 'tokyonight', name: '도쿄 나이트', desc: '네온 도시의 밤 · 낮',
    dark: tokens('#1a1b26 #1f2335 #292e42 #3b4261 #c0caf5 #a9b1d6 #7d84ab #7aa2f7 #94b4f9 #16161e #f7768e #9ece6a #73daca #ff9e64'),
    light: tokens('#e1e2e7 #eceef3 #d6d8e0 #c8cbd6 #343b58 #454c6b #5d6280 #2959aa #2e6bd0 #ffffff #b23a48 #4b6a2c #006a8a #9a4f00'),
  },
  {
    id: 'stage', name: '스테이지 그린', desc: '음악 앱다운 검정 · 초록',
    dark: tokens('#121212 #181818 #242424 #2f2f2f #ffffff #b3b3b3 #8a8a8a #1ed760 #3be477 #000000 #f3727f #1ed760 #7ab8ff #ffd166'),
    light: tokens('#f6f6f6 #ffffff #ebebeb #dedede #121212 #4d4d4d #707070 #117a37 #138a3e #ffffff #c62a3a #117a37 #1a5fb4 #a85300'),
  },
  {
    id: 'sepia', name: '세피아 종이', desc: '눈이 편한 책 종이',
    dark: tokens('#1f1a14 #26201a #312a21 #3d3429 #e8dcc4 #c2b294 #968670 #d9a35b #e3b577 #1f1a14 #e07a5f #9bbf7a #8fb5d8 #f2b46d'),
    light: tokens('#f4ecd8 #faf5e8 #ebe0c6 #dfd2b4 #3b2f22 #5b4a36 #7a6850 #8b4513 #9c5420 #ffffff #a52a2a #4f6b2a #2f5d8a #9a3c0a'),
  },
  {
    id: 'contrast', name: '고대비', desc: '가장 또렷한 글자 · 노랑/파랑',
    dark: tokens('#000000 #0b0b0b #1a1a1a #2b2b2b #ffffff #e6e6e6 #b8b8b8 #ffd60a #ffe14d #000000 #ff6b6b #4cd964 #6cc6ff #ff9f1c', [0.22, 0.4]),
    light: tokens('#ffffff #ffffff #efefef #dddddd #000000 #1f1f1f #4a4a4a #0040c1 #0050e6 #ffffff #b00020 #006b2e #7a1fa2 #a33b00', [0.26, 0.45]),
  },
];

/** The palette with that id, or "default" for an unknown id. */
export function paletteById(id: string | null | undefined): Palette {
  return palettes.find((p) => p.id === id) ?? palettes[0];
}

/** "#abc" or "#aabbcc" at an opacity, as "rgba(r, g, b, a)" with the opacity to three decimals. */
export function rgba(hex: string, alpha: number): string {
  let h = hex.replace('#', '');
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  const n = parseInt(h.slice(0, 6), 16);
  const a = Math.round(alpha * 1000) / 1000;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

/** Every style variable a token set yields, in a fixed order. */
export const PALETTE_VARS = [
  '--bg', '--bg-1', '--bg-2', '--bg-3', '--glass', '--line', '--line-2', '--text', '--text-2', '--text-3',
  '--accent', '--accent-2', '--accent-ink', '--accent-soft', '--danger', '--ok', '--karaoke', '--kword', '--trans', '--shadow',
] as const;

export function paletteVars(t: TokenSet, mode: Mode): Record<string, string> {
  const dark = mode === 'dark';
  const [l1, l2] = t.line ?? [0.09, 0.16];
  return {
    '--bg': t.bg,
    '--bg-1': t.bg1,
    '--bg-2': t.bg2,
    '--bg-3': t.bg3,
    '--glass': rgba(t.bg1, dark ? 0.78 : 0.82),
    '--line': rgba(t.text, l1),
    '--line-2': rgba(t.text, l2),
    '--text': t.text,
    '--text-2': t.text2,
    '--text-3': t.text3,
    '--accent': t.accent,
    '--accent-2': t.accent2,
    '--accent-ink': t.accentInk,
    '--accent-soft': rgba(t.accent, dark ? 0.16 : 0.13),
    '--danger': t.danger,
    '--ok': t.ok,
    '--karaoke': t.kword,
    '--kword': t.kword,
    '--trans': t.trans,
    '--shadow': dark ? '0 10px 40px rgba(0, 0, 0, 0.45)' : `0 10px 40px ${rgba(t.text, 0.16)}`,
  };
}

/** The palette tile a key moves the choice to, limited to the list; null for other keys. */
export function tileKey(key: string, current: number, count: number, columns: number): number | null {
  const step: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns };
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (!(key in step)) return null;
  return Math.max(0, Math.min(count - 1, current + step[key]));
}
