// Stand-ins for the AI and translation settings menus until those subsystems land: the service
// lists open in the order editor, and the automatic question picks one of the prompts.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { orderMenu } from '../shell/settings-page/orderMenu';
import { serviceLabel } from './registry';

export function servicesSummary(list: readonly string[]): string {
  return list.length ? list.map(serviceLabel).join(' · ') : '없음';
}

export function transServicesMenu(): void {
  const list = settingsStore.s.transServices;
  orderMenu(list, [...list], '번역 서비스');
}

export function aiServicesMenu(): void {
  const list = settingsStore.s.aiServices;
  orderMenu(list, [...list], 'AI 서비스');
}

export function autoPromptLabel(): string {
  const s = settingsStore.s;
  return s.prompts.find((p) => p.id === s.aiAutoPromptId)?.label ?? '묻지 않음';
}

export function autoPromptMenu(event: MouseEvent): void {
  const s = settingsStore.s;
  layoutState.contextMenu(
    event,
    (): MenuItem[] => s.prompts.map((p) => ({ label: p.label, checked: p.id === s.aiAutoPromptId, run: () => (s.aiAutoPromptId = p.id) })),
    '곡이 바뀌면 자동으로 묻기',
  );
}

/** Choices of the "AI 답 보기" row: answers drawn with formatting or as plain text. */
export const aiViewOptions: { value: boolean; label: string }[] = [
  { value: true, label: '서식' },
  { value: false, label: '글자만' },
];
