// The service rows of the settings page and the automatic question's menu.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { editServiceList } from '../translation/serviceMenus';
import { anyOwnList } from '../translation/tabs';
import { serviceLabel, serviceListLabel } from './registry';

export { serviceLabel };

export function servicesSummary(list: readonly string[]): string {
  return list.length ? serviceListLabel(list) : '없음';
}

export function transServicesMenu(event: MouseEvent | null = null): void {
  editServiceList(event, settingsStore.s.transServices, anyOwnList() ? '번역 서비스 (공통)' : '번역 서비스');
}

export function aiServicesMenu(event: MouseEvent | null = null): void {
  editServiceList(event, settingsStore.s.aiServices, 'AI 서비스', () => {}, true);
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
