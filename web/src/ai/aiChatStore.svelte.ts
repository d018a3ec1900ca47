// The AI tab's conversations per song (skeleton: the public face, filled in next).
import type { PromptPreset } from '../shell/settingsDefaults';
import type { AiMode, AnswerCard, ChatThread, ChatTurn } from './chatTypes';

export function visibleCards(turn: ChatTurn, _mode?: AiMode): AnswerCard[] {
  return turn.cards;
}

export function hiddenAnswerCount(_turn: ChatTurn, _mode?: AiMode): number {
  return 0;
}

export function killService(_id: string): void {}

export function reviveService(_id: string): void {}

export function killedServices(): string[] {
  return [];
}

class AiChatStore {
  threads = $state<ChatThread[]>([]);
  openKey = $state('');
  songKey = $state('');
  forTrack = $state('');
  pending = $state('');

  readonly current: ChatThread | undefined = $derived(this.threads.find((t) => t.key === this.openKey));
  readonly busy: boolean = $derived(this.threads.some((t) => t.turns.some((u) => u.cards.some((c) => c.state === 'wait' || c.state === 'stream'))));
  readonly promptId: string = $derived(this.current?.promptId ?? '');

  /** Starts following the now-playing song. */
  init(): void {}
  askPrompt(_preset: PromptPreset, _force = false): void {}
  askFree(_text: string): void {}
  followUp(_text: string): void {}
  again(): void {}
  retry(_index: number): void {}
  show(key: string): void {
    this.openKey = key;
  }
  remove(_key: string): void {}
  dropLast(): void {}
  threadOf(presetId: string): ChatThread | undefined {
    return this.threads.find((t) => t.key === `p:${presetId}`);
  }
  vars(): Record<string, string> {
    return {};
  }
}

export const aiChatStore = new AiChatStore();
