// Which services each translating tab uses, and the display modes.
import { settingsStore } from '../shell/settings.svelte';
import type { ViewMode } from '../shell/settingsDefaults';

export type TabId = 'lyrics' | 'comments' | 'facts';

export const translationTabs: readonly { id: TabId; label: string }[] = [
  { id: 'lyrics', label: '가사' },
  { id: 'comments', label: '댓글' },
  { id: 'facts', label: '팩트' },
];

export const tabLabel = (tab: TabId): string => translationTabs.find((t) => t.id === tab)?.label ?? tab;

export const viewModeLabels: Record<ViewMode, string> = { both: '병기', trans: '번역', orig: '원문' };

/** The tab's own list when it has one, else the common list (the settings' own arrays, so
 *  edits land in the settings). */
export function tabServices(tab: TabId): string[] {
  const s = settingsStore.s;
  return s.transByTab[tab] ?? s.transServices;
}

export function tabHasOwnList(tab: TabId): boolean {
  return Array.isArray(settingsStore.s.transByTab[tab]);
}

export function anyOwnList(): boolean {
  return translationTabs.some((t) => tabHasOwnList(t.id));
}

/** Gives the tab a copy of the common list as it is now, or returns it to the common list. */
export function setTabOwnList(tab: TabId, own: boolean): void {
  const s = settingsStore.s;
  s.transByTab = { ...s.transByTab, [tab]: own ? [...s.transServices] : null };
}

export const nextViewMode = (mode: ViewMode): ViewMode => (mode === 'both' ? 'trans' : mode === 'trans' ? 'orig' : 'both');

/** "가사 따로 · 팩트 따로", or "모두 공통" while every tab uses the common list. */
export function ownListsSummary(): string {
  const own = translationTabs.filter((t) => tabHasOwnList(t.id)).map((t) => `${t.label} 따로`);
  return own.length ? own.join(' · ') : '모두 공통';
}
