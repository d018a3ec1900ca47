// The service rows of the settings page, the answer-mode choices and the automatic question's menu.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { editServiceList } from '../services/serviceMenus';
import { anyOwnList } from '../services/tabs';
import { aiModes, type AiMode } from './chatTypes';
import { serviceLabel, serviceListLabel } from '../services/registry';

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

/** The auto prompt's label; an id that names no preset means there is none. */
export function autoPromptLabel(): string {
  const s = settingsStore.s;
  return s.prompts.find((p) => p.id === s.aiAutoPromptId)?.label ?? '안 함';
}

export function autoPromptItems(): MenuItem[] {
  const s = settingsStore.s;
  const none = !s.prompts.some((p) => p.id === s.aiAutoPromptId);
  return [
    { label: '안 함', checked: none, run: () => (s.aiAutoPromptId = '') },
    ...s.prompts.map((p): MenuItem => ({ label: p.label, checked: p.id === s.aiAutoPromptId, run: () => (s.aiAutoPromptId = p.id) })),
  ];
}

export function autoPromptMenu(event: MouseEvent | null = null): void {
  layoutState.contextMenu(event, autoPromptItems, '곡이 바뀌면 자동으로 묻기');
}

/** Choices of the "AI 답 보기" row: the answer modes by their short labels, with their tips. */
export const aiModeOptions: { value: AiMode; label: string; tip: string }[] = aiModes.map((m) => ({ value: m.id, label: m.short, tip: m.tip }));
