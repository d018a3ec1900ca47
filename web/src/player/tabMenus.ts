// The settings menus of the now-playing tabs. The AI menu is a stand-in with the reading rows
// until its subsystem brings its own.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { aiServicesMenu } from '../ai/settingsMenus';
import { commentsMenu } from '../library/comments/commentsStore.svelte';
import { lyricsMenu } from '../lyrics/lyricsMenu';
import { readingItems } from './readingMenu';
import { factsMenu } from '../facts/factsMenu';
import type { TabId } from './npLayout';

function aiMenu(event: MouseEvent | null): void {
  layoutState.contextMenu(
    event,
    (): MenuItem[] => [...readingItems(true), { sep: true }, { label: 'AI 서비스', icon: 'sparkle', kind: 'nav', run: aiServicesMenu }],
    'AI 설정',
  );
}

export const TAB_MENUS: Partial<Record<TabId, { label: string; open: (event: MouseEvent | null) => void }>> = {
  lyrics: { label: '가사 설정', open: lyricsMenu },
  ai: { label: 'AI 설정', open: aiMenu },
  comments: { label: '댓글 설정', open: commentsMenu },
  facts: { label: '팩트 설정', open: factsMenu },
};
