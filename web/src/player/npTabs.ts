// What the now-playing page needs of the tabs it shows, handed to it by the application: the
// view of a tab, the settings menu of each reading tab, and their badges.
import type { Component } from 'svelte';
import type { TabId } from './npLayout';

export type BadgeMark = 'run' | 'fail' | 'ok';

export const BADGE_TITLES: Record<BadgeMark, string> = {
  run: '번역 중',
  fail: '번역 실패 — 탭을 한 번 더 눌러 「실패한 번역 다시」',
  ok: '번역 끝',
};

export interface TabBadge {
  mark: BadgeMark | null;
  count: string;
}

export interface TabMenu {
  label: string;
  open: (event: MouseEvent | null) => void;
}

export interface NowPlayingTabs {
  /** The view of one tab, with its container, text scale and zoom. */
  content: Component<{ tab: TabId; treadSheet?: boolean; toolbar?: boolean }>;
  menus: Partial<Record<TabId, TabMenu>>;
  /** Called once while a page starts (its effects live as long as the page); the getter reads
   *  the badges of the tabs other than the queue, whose badge the page keeps itself. */
  badges: () => () => Partial<Record<TabId, TabBadge>>;
  /** Steps the view mode (both, translation, original) of the lyrics or of the other tabs. */
  cycleViewMode: (group: 'lyrics' | 'other') => void;
}
