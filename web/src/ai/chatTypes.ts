// Records of the AI tab's conversations, and the answer modes.

import type { AiMode } from '../shell/settingsDefaults';

export type { AiMode };
export type CardState = 'wait' | 'stream' | 'done' | 'err' | 'skip';

/** One service's answer to one question. */
export interface AnswerCard {
  /** Service id. */
  tag: string;
  label: string;
  text: string;
  /** Reasoning text while streaming; never saved. */
  reasoning: string;
  state: CardState;
  error: string;
  /** Page clock (ms) when its stream started. */
  startedAt: number;
  /** How long the answer took; 0 for an answer from the cache. */
  ms: number;
  /** Stream id, 0 before the stream starts. */
  chatId: number;
  pinned: boolean;
  /** Unfolded. */
  open: boolean;
}

export interface ChatTurn {
  id: string;
  /** The question as shown: a preset's label or the typed text. */
  q: string;
  /** The prompt text sent. */
  sent: string;
  /** One per service, highest priority first. */
  cards: AnswerCard[];
  /** Cancel counter: answers of an older run are dropped. */
  run: number;
  at: number;
}

export interface ChatThread {
  /** "p:<preset id>" or "q:<id>". */
  key: string;
  label: string;
  /** Empty for a free question's thread. */
  promptId: string;
  turns: ChatTurn[];
  at: number;
}

export interface SongThreads {
  at: number;
  threads: ChatThread[];
}

export interface AiModeInfo {
  id: AiMode;
  label: string;
  short: string;
  tip: string;
}

export const aiModes: readonly AiModeInfo[] = [
  {
    id: 'single',
    label: '1개만',
    short: '우선순위 답 하나만',
    tip: '여러 프로바이더에 동시에 묻고, 우선순위가 가장 높은 답 하나만 표시(상위 답이 오면 자동 교체)',
  },
  { id: 'all', label: '모두', short: '모든 답 나란히', tip: '모든 프로바이더의 답을 카드로 나란히' },
  { id: 'fallback', label: '차례로', short: '실패하면 다음으로', tip: '1순위부터 차례로 — 실패하면 다음 프로바이더' },
];
