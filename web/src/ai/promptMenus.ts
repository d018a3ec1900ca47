// The prompt preset menus, the two dialogs that edit a preset, and the AI tab's settings menu.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { PromptPreset } from '../shell/settingsDefaults';
import { newId } from '../shell/text';
import { playerStore } from '../player/playerStore.svelte';
import { readingItems } from '../player/readingMenu';
import { editServiceList, serviceColourLegend } from '../services/serviceMenus';
import { aiChatStore } from './aiChatStore.svelte';
import { defaultAiServices } from '../services/catalog';
import { aiModes, type AiMode } from './chatTypes';
import { serviceListLabel, usableServices } from '../services/registry';

/** A preset's emoji is the one at its position in `prompts`, modulo the list's length. */
export const promptIcons: readonly string[] = ['💬', '📖', '🎤', '🎧', '🧠', '🌏', '📝', '🎸'];

export function promptIcon(index: number): string {
  return promptIcons[((index % promptIcons.length) + promptIcons.length) % promptIcons.length];
}

const noop = () => {};

/** The preset as it stands in the settings now: menus outlive the object they were built with. */
function live(id: string): { preset: PromptPreset; index: number } | null {
  const index = settingsStore.s.prompts.findIndex((p) => p.id === id);
  return index < 0 ? null : { preset: settingsStore.s.prompts[index], index };
}

const isAuto = (p: PromptPreset) => p.id === settingsStore.s.aiAutoPromptId;

/** Cut by characters, so a surrogate pair is never split. */
function head(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

// "프롬프트로 묻기"

export function promptMenuItems(): MenuItem[] {
  const s = settingsStore.s;
  return [
    ...s.prompts.map(
      (p, i): MenuItem => ({
        label: `${promptIcon(i)} ${p.label}${isAuto(p) ? ' · AUTO' : ''}`,
        checked: p.id === aiChatStore.promptId,
        run: () => aiChatStore.askPrompt(p),
      }),
    ),
    { sep: true },
    { label: '새 프롬프트…', icon: 'plus', run: () => void editPrompt() },
    { label: '프롬프트 편집…', icon: 'edit', disabled: s.prompts.length === 0, run: () => promptListMenu(null) },
  ];
}

export function promptMenu(anchor: MouseEvent | null): void {
  if (!playerStore.current) {
    anchor?.preventDefault();
    layoutState.toast('곡을 재생하면 물어볼 수 있어요');
    return;
  }
  layoutState.contextMenu(anchor, promptMenuItems, '프롬프트로 묻기');
}

// "프롬프트"

export function promptListItems(): MenuItem[] {
  return [
    ...settingsStore.s.prompts.map(
      (p, i): MenuItem => ({
        kind: 'nav',
        label: `${promptIcon(i)} ${p.label}`,
        hint: isAuto(p) ? '자동' : undefined,
        run: () => promptItemMenu(null, p, i),
      }),
    ),
    { sep: true },
    { label: '새 프롬프트', icon: 'plus', run: () => void editPrompt() },
  ];
}

export function promptListMenu(anchor: MouseEvent | null): void {
  layoutState.contextMenu(anchor, promptListItems, '프롬프트');
}

// One preset's menu.

/** Swaps two presets by position; a position outside the list changes nothing. */
export function swapPrompts(from: number, to: number): void {
  const list = settingsStore.s.prompts;
  if (from < 0 || to < 0 || from >= list.length || to >= list.length) return;
  [list[from], list[to]] = [list[to], list[from]];
}

export function promptItemItems(id: string): MenuItem[] {
  const found = live(id);
  if (!found) return [];
  const { preset, index } = found;
  const s = settingsStore.s;
  const auto = isAuto(preset);
  const items: MenuItem[] = [{ label: '처음부터 다시 묻기 (이어 묻은 대화 지움)', icon: 'refresh', run: () => aiChatStore.askPrompt(preset, true) }];
  if (aiChatStore.threadOf(id)?.turns.length) {
    items.push({ label: '이 대화 지우기', icon: 'trash', run: () => aiChatStore.remove(`p:${id}`) });
  }
  items.push(
    {
      label: auto ? '자동 질의 끄기' : '곡이 바뀔 때마다 자동으로 묻기',
      icon: 'sparkle',
      checked: auto,
      run: () => (s.aiAutoPromptId = s.aiAutoPromptId === id ? '' : id),
    },
    { label: '편집…', icon: 'edit', run: () => void editPrompt(preset) },
    { label: '이전 버전…', icon: 'clock', disabled: !s.promptHistory[id]?.length, run: () => promptHistoryMenu(null, preset) },
    { label: '왼쪽으로', icon: 'chevronLeft', disabled: index === 0, run: () => swapPrompts(index, index - 1) },
    { label: '오른쪽으로', icon: 'chevronRight', disabled: index === s.prompts.length - 1, run: () => swapPrompts(index, index + 1) },
    { sep: true },
    { label: '삭제', icon: 'trash', danger: true, run: () => void deletePrompt(preset) },
  );
  return items;
}

/** The position is looked up again at every redraw, so a move within the menu is reflected. */
export function promptItemMenu(anchor: MouseEvent | null, preset: PromptPreset, _index?: number): void {
  const id = preset.id;
  layoutState.contextMenu(anchor, () => promptItemItems(id), preset.label);
}

// Earlier texts.

export function promptHistoryItems(id: string): MenuItem[] {
  return (settingsStore.s.promptHistory[id] ?? []).map(
    (record): MenuItem => ({
      label: `${new Date(record.at).toLocaleString('ko-KR')} — ${head(record.prompt, 50)}`,
      icon: 'clock',
      run: () => restorePrompt(id, record.prompt),
    }),
  );
}

/** Makes an earlier text the preset's text; the text it replaces goes into the history first. */
export function restorePrompt(id: string, text: string): void {
  const found = live(id);
  if (!found) return;
  settingsStore.rememberPrompt(id, found.preset.prompt);
  found.preset.prompt = text;
  layoutState.toast('이전 버전으로 되돌렸습니다 (지금 내용은 기록에 남음)');
}

export function promptHistoryMenu(anchor: MouseEvent | null, preset: PromptPreset): void {
  const id = preset.id;
  layoutState.contextMenu(anchor, () => promptHistoryItems(id), `「${preset.label}」 이전 버전`);
}

// Dialogs.

export const NEW_PROMPT_TEXT = '{artist} - {title}에 대해 ';

/** Name, then text; either dialog cancelled (or a blank name) leaves everything as it was. */
export async function editPrompt(preset?: PromptPreset): Promise<void> {
  const name = await layoutState.ask(preset ? '프롬프트 이름' : '새 프롬프트 — 이름', preset?.label ?? '');
  if (name === null || !name.trim()) return;
  const text = await layoutState.ask('프롬프트 내용', preset ? preset.prompt : NEW_PROMPT_TEXT, {
    multiline: true,
    message: '변수: {artist} {title} {lyrics}(가사 전문) {video}(영상 제목) {channel}\n⌘/Ctrl+Enter = 저장',
    okLabel: '저장',
  });
  if (text === null) return;
  const label = name.trim();
  if (!preset) {
    settingsStore.s.prompts.push({ id: newId(), label, prompt: text });
    return;
  }
  // Deleted while the dialogs were open: nothing left to change.
  const found = live(preset.id);
  if (!found) return;
  if (found.preset.prompt !== text) settingsStore.rememberPrompt(preset.id, found.preset.prompt);
  found.preset.label = label;
  found.preset.prompt = text;
}

/** Asks first; the preset's thread and history stay. */
export async function deletePrompt(preset: PromptPreset): Promise<void> {
  const yes = await layoutState.confirm(`「${preset.label}」 프롬프트를 삭제할까요?`, '', '삭제', true);
  if (!yes) return;
  const s = settingsStore.s;
  const found = live(preset.id);
  if (found) s.prompts.splice(found.index, 1);
  if (s.aiAutoPromptId === preset.id) s.aiAutoPromptId = '';
}

// The AI tab's settings menu.

export function aiMenuItems(): MenuItem[] {
  const s = settingsStore.s;
  const items: MenuItem[] = [
    {
      kind: 'seg',
      label: '여러 AI 의 답',
      options: aiModes.map((m) => ({ value: m.id, label: m.label })),
      value: s.aiMode,
      pick: (v) => (s.aiMode = v as AiMode),
    },
    { sep: true },
    {
      kind: 'nav',
      icon: 'sparkle',
      label: 'AI 서비스',
      hint: s.aiServices.length ? serviceListLabel(s.aiServices) : '없음',
      run: () => editServiceList(null, s.aiServices, 'AI 서비스', noop, true),
    },
    { kind: 'nav', icon: 'edit', label: '프롬프트', hint: `${s.prompts.length}개`, run: () => promptListMenu(null) },
    { kind: 'toggle', icon: 'list', label: '서식 있게 보기', on: s.aiMarkdown, run: () => (s.aiMarkdown = !s.aiMarkdown) },
    {
      kind: 'toggle',
      icon: 'expand',
      label: '먼저 도착한 답 펼치기',
      on: s.aiOpenFirst,
      tip: '여러 AI 에 물을 때 가장 먼저 끝난 답을 펼치고 나머지는 접음 (끄면 1순위 서비스 답)',
      run: () => (s.aiOpenFirst = !s.aiOpenFirst),
    },
    ...serviceColourLegend(usableServices(s.aiServices, defaultAiServices()), 'AI'),
    { sep: true },
    ...readingItems(true),
  ];
  const thread = aiChatStore.current;
  if (thread) {
    items.push({ sep: true }, { label: '마지막 질문 다시 묻기', icon: 'refresh', run: () => aiChatStore.again() });
    if (thread.turns.length > 1) items.push({ label: '마지막 질문 지우기', icon: 'close', run: () => aiChatStore.dropLast() });
    items.push({ label: '이 대화 지우기', icon: 'trash', danger: true, run: () => aiChatStore.remove(thread.key) });
  }
  return items;
}

export function aiMenu(anchor: MouseEvent | null): void {
  layoutState.contextMenu(anchor, aiMenuItems, 'AI');
}
