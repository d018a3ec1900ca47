// Every setting of every subsystem with its built-in default, in one place. A subsystem that
// needs a new setting adds its key here (to `Settings` and to `defaultSettings`).

import { AI_PROVIDER_PRESETS, defaultAiServices, defaultTranslationServices, type AiProvider } from '../services/catalog';

export type { AiProvider };

export type ThemeMode = 'system' | 'light' | 'dark';
/** How one question reaches the chosen AI services. */
export type AiMode = 'single' | 'all' | 'fallback';
export type ViewMode = 'both' | 'trans' | 'orig';
export type RepeatMode = 'off' | 'all' | 'one';
export type NpVisual = 'video' | 'art' | 'none';


export interface PromptPreset {
  id: string;
  label: string;
  prompt: string;
}

export interface PromptHistoryEntry {
  at: number;
  prompt: string;
}

export interface KilledService {
  tag: string;
  at: number;
}

export interface SearchButton {
  label: string;
  query: string;
}

export interface VideoPlace {
  col: 'np' | 'mid';
  pos: 'top' | 'mid' | 'bottom';
}

export interface DevicePair<T> {
  phone: T;
  tablet: T;
}

export interface TreadmillSettings {
  on: boolean;
  since: number;
  scale: DevicePair<number>;
  scaleV: number;
  ctl: DevicePair<'top' | 'bottom'>;
  lyricsAt: DevicePair<number>;
  tabletSplit: boolean;
  saved: unknown;
}

export interface LibraryPlace {
  sel: string;
  open: string | null;
  query: string;
  fav: boolean;
  onlyPl: boolean;
  onlyClip: boolean;
  top: number;
}

export interface LegacySync {
  mode: string;
  filePath: string;
  gh: { owner: string; repo: string; branch: string; path: string };
  auto: boolean;
}

export interface HubSettings {
  on: boolean;
  owner: string;
  repo: string;
  branch: string;
  dir: string;
}

export interface Settings {
  // frame, themes, start-up, settings page
  theme: ThemeMode;
  palette: string;
  textScale: number;
  readScale: number;
  readScalePrev: number;
  lyricsSize: number;
  hideMid: boolean;
  hideNp: boolean;
  hideSide: boolean;
  sideWidth: number;
  npWidth: number;
  colsW?: number;
  migrated: string[];
  personal: boolean;
  // library
  folderSort: 'added' | 'name';
  folderSortRev: boolean;
  libSortRev: Record<string, boolean>;
  libAt?: LibraryPlace;
  recentMax: number;
  commentSort: number;
  // player and now playing
  volume: number;
  shuffle: boolean;
  repeat: RepeatMode;
  resume: boolean;
  androidPip: boolean;
  skipBlocked: boolean;
  seekStep: number;
  npVisual: NpVisual;
  cellArt: boolean;
  npTab: string;
  npTab2: string;
  npTab3: string;
  npTabLow: string;
  midTab: string;
  midTabLow: string;
  sideTab: string;
  npSplit: boolean;
  vidAt: VideoPlace;
  npVideoH: Record<string, number>;
  treadmill: TreadmillSettings;
  autoScrollLevel: number;
  autoScrollLoop: boolean;
  autoScrollAt: unknown;
  autoScrollWaitTrans: boolean;
  ytSearchButtons: SearchButton[];
  coverOrder: string[];
  // lyrics
  lyricsSites: string[];
  lyricsPick: Record<string, string>;
  lyricsOffsets: Record<string, number>;
  syncRetries: number;
  lyricsFlow: boolean;
  // translation
  transServices: string[];
  transByTab: { lyrics: string[] | null; comments: string[] | null; facts: string[] | null };
  transSingle: boolean;
  transView: ViewMode;
  lyricsTransView: ViewMode;
  transColor: string;
  msRegion: string;
  awsRegion: string;
  libreInstance: string;
  // facts and knowledge
  factsProviders: string[];
  knowledgeProviders: string[];
  // AI assistant and gateway
  aiProviders: AiProvider[];
  kiloFree: boolean;
  flaBase: string;
  flaOn: boolean;
  freeSeeded: string[];
  openrouterModels: string[];
  aiServices: string[];
  /** Services switched off from the chat, each with its former place in `aiServices`. */
  aiKilled: KilledService[];
  aiMode: AiMode;
  aiAutoPromptId: string;
  prompts: PromptPreset[];
  promptHistory: Record<string, PromptHistoryEntry[]>;
  aiMarkdown: boolean;
  aiOpenFirst: boolean;
  // sync
  tavroRoot: string;
  sync: LegacySync;
  hub: HubSettings;
  relay: { url: string };
}

export { AI_PROVIDER_PRESETS, KILO_FREE_MODELS } from '../services/catalog';

/** The id of the first preset prompt, asked automatically when a song changes. */
export const FIRST_PROMPT_ID = 'pmtgfu8y0evdya';

export const PROMPT_PRESETS: readonly PromptPreset[] = [
  {
    id: FIRST_PROMPT_ID,
    label: '가사 의미',
    prompt: [
      `- {artist}의 "{title}" 가사의 의미를 그 배경과 함께 풀어서 한국어로 해설해줘: => 'Commentary' 섹션`,
      `- 그리고, 가사에 등장하는 주요 문장 및 표현, 단어들에 대해 핵심만 뽑아서 통통 튀는 1페이지 분량의 교육 컨텐츠 제공해줘 => 'English Session'`,
      '  - 각 교육 항목마다 초급, 중급, 고급 으로 난이도를 구분해줘.',
    ].join('\n'),
  },
  { id: 'pmtgfu8y0fjc67', label: '곡 해설', prompt: '다음 곡을 한국어로 설명해줘 (배경·주제·평가): {artist} - {title}' },
  { id: 'pmtgfu8y0zu5rj', label: '아티스트', prompt: '{artist}는 어떤 아티스트인지 한국어로 소개해줘.' },
  { id: 'pmtgfu8y01v5ui', label: '비슷한 곡', prompt: '{artist} - {title}와 분위기가 비슷한 곡 10개를 한국어로 추천해줘.' },
];

/** Migrations a first start counts as done: a fresh settings object needs none of them. */
export const DEFAULT_MIGRATED: readonly string[] = [
  'lyrics-meaning-first',
  'trim-sources',
  'prune-keyless',
  'llm7g-glm',
  'kilo-free',
  'custom-first',
  'autoscroll-0-20',
  'waittrans-on',
  'ai-single',
  'kilo-gone-1',
];

export const defaultTransServices = defaultTranslationServices;
export { defaultAiServices };

/** A fresh deep copy of the defaults; callers may change it freely. */
export function defaultSettings(): Settings {
  return {
    theme: 'system',
    palette: 'default',
    textScale: 1,
    readScale: 1,
    readScalePrev: 1.5,
    lyricsSize: 1.1,
    hideMid: false,
    hideNp: false,
    hideSide: false,
    sideWidth: 280,
    npWidth: 440,
    migrated: [...DEFAULT_MIGRATED],
    personal: false,

    folderSort: 'added',
    folderSortRev: false,
    libSortRev: {},
    recentMax: 30,
    commentSort: 0,

    volume: 80,
    shuffle: false,
    repeat: 'off',
    resume: true,
    androidPip: false,
    skipBlocked: true,
    seekStep: 10,
    npVisual: 'video',
    cellArt: false,
    npTab: 'lyrics',
    npTab2: 'ai',
    npTab3: 'comments',
    npTabLow: 'ai',
    midTab: '',
    midTabLow: 'comments',
    sideTab: '',
    npSplit: false,
    vidAt: { col: 'np', pos: 'top' },
    npVideoH: {},
    treadmill: {
      on: false,
      since: 0,
      scale: { phone: 1.75, tablet: 2 },
      scaleV: 2,
      ctl: { phone: 'bottom', tablet: 'bottom' },
      lyricsAt: { phone: 1, tablet: 1 },
      tabletSplit: true,
      saved: null,
    },
    autoScrollLevel: 10,
    autoScrollLoop: false,
    autoScrollAt: null,
    autoScrollWaitTrans: true,
    ytSearchButtons: [
      { label: '관련 영상', query: '{artist} {title}' },
      { label: '라이브', query: '{artist} {title} live' },
      { label: '가사', query: '{artist} {title} lyrics' },
      { label: '커버', query: '{title} cover' },
      { label: '아티스트 베스트', query: '{artist} best songs' },
    ],
    coverOrder: ['itunes', 'deezer', 'caa', 'discogs'],

    lyricsSites: ['lrclib', 'lyricsovh'],
    lyricsPick: {},
    lyricsOffsets: {},
    syncRetries: 2,
    lyricsFlow: true,

    transServices: defaultTransServices(),
    transByTab: { lyrics: null, comments: null, facts: null },
    transSingle: true,
    transView: 'both',
    lyricsTransView: 'both',
    transColor: 'brown',
    msRegion: '',
    awsRegion: '',
    libreInstance: '',

    factsProviders: ['songfacts', 'songtell'],
    knowledgeProviders: ['wikipedia-ko', 'wikipedia-en'],

    aiProviders: AI_PROVIDER_PRESETS.map((p) => ({ ...p, models: [...p.models] })),
    kiloFree: true,
    flaBase: '',
    flaOn: false,
    freeSeeded: AI_PROVIDER_PRESETS.filter((p) => p.free).map((p) => p.id),
    openrouterModels: [],
    aiServices: defaultAiServices(),
    aiKilled: [],
    aiMode: 'single',
    aiAutoPromptId: FIRST_PROMPT_ID,
    prompts: PROMPT_PRESETS.map((p) => ({ ...p })),
    promptHistory: {},
    aiMarkdown: true,
    aiOpenFirst: true,

    tavroRoot: '',
    sync: {
      mode: 'none',
      filePath: '',
      gh: { owner: '', repo: '', branch: 'main', path: 'kinvale.jsonl' },
      auto: true,
    },
    hub: { on: false, owner: '', repo: '', branch: 'main', dir: 'sync' },
    relay: { url: '' },
  };
}
