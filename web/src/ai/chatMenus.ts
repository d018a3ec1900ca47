// The AI tab's own menus: an answer card's, the failed answers', a free thread's, and the
// services switched off from the chat.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { copyText } from '../shell/commandApi';
import { serviceLabel } from '../services/registry';
import { aiChatStore, killService, killedServices, reviveService } from './aiChatStore.svelte';
import type { AnswerCard, ChatThread, ChatTurn } from './chatTypes';
import { errorLine } from './chatView';

type Anchor = MouseEvent | null;

const asked = (tag: string): boolean => settingsStore.s.aiServices.includes(tag);

export async function copyAnswer(card: AnswerCard): Promise<void> {
  try {
    await copyText(card.text);
    layoutState.toast('복사했습니다', 'ok');
  } catch (error) {
    layoutState.error(error);
  }
}

/** `last`: the card belongs to the open thread's last turn, the only one `retry` reaches. */
export function cardMenu(event: Anchor, card: AnswerCard, index: number, last: boolean): void {
  layoutState.contextMenu(
    event,
    (): MenuItem[] => [
      { label: '복사', icon: 'copy', run: () => void copyAnswer(card) },
      { label: card.pinned ? '고정 해제' : '맨 위 고정', icon: 'pin', run: () => aiChatStore.togglePin(card) },
      ...(last ? [{ label: '이 프로바이더만 다시', icon: 'refresh', run: () => aiChatStore.retry(index) }] : []),
      ...(asked(card.tag) ? [{ label: '앞으로 이 프로바이더 끄기', icon: 'close', danger: true, run: () => killService(card.tag) }] : []),
    ],
    card.label,
  );
}

export function errorMenu(event: Anchor, turn: ChatTurn, last: boolean): void {
  layoutState.contextMenu(
    event,
    (): MenuItem[] =>
      turn.cards.flatMap((card, index): MenuItem[] => {
        if (card.state !== 'err') return [];
        return [
          { kind: 'head', label: card.label },
          { label: errorLine(card.error), icon: 'alert', small: true, disabled: true, tip: card.error },
          ...(last ? [{ label: '다시 시도', icon: 'refresh', run: () => aiChatStore.retry(index) }] : []),
          ...(asked(card.tag) ? [{ label: '앞으로 끄기', icon: 'close', danger: true, run: () => killService(card.tag) }] : []),
        ];
      }),
    '응답 없음',
  );
}

export function threadMenu(event: Anchor, thread: ChatThread): void {
  layoutState.contextMenu(
    event,
    [{ label: '이 대화 지우기', icon: 'trash', danger: true, run: () => aiChatStore.remove(thread.key) }],
    thread.label,
  );
}

// Last switched off first, so each comes back at the place it left.
function reviveAll(ids: string[]): void {
  for (const id of [...ids].reverse()) reviveService(id);
}

/** The services switched off from the chat, each offered back. */
export function killedMenu(event: Anchor): void {
  layoutState.contextMenu(
    event,
    (): MenuItem[] => {
      const ids = killedServices();
      return [
        { kind: 'head', label: ids.length ? '끈 프로바이더 — 눌러서 다시 켜기' : '끈 프로바이더 없음' },
        ...ids.map((id) => ({ label: serviceLabel(id), icon: 'plus', hint: '다시 켜기', run: () => reviveService(id) })),
        ...(ids.length > 1 ? [{ sep: true }, { label: '모두 다시 켜기', icon: 'refresh', run: () => reviveAll(ids) }] : []),
      ];
    },
    'AI 프로바이더',
  );
}
