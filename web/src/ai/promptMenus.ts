// Stand-in until the prompt menus land (replaced whole by their branch).
import type { PromptPreset } from '../shell/settingsDefaults';

export const promptIcons = ['💬', '📖', '🎤', '🎧', '🧠', '🌏', '📝', '🎸'] as const;

export function promptMenu(_event: MouseEvent | null): void {}
export function promptItemMenu(_event: MouseEvent | null, _preset: PromptPreset, _index: number): void {}
export async function editPrompt(_preset?: PromptPreset | null): Promise<void> {}
