// The settings menus of the now-playing tabs.
import { aiMenu } from '../ai/promptMenus';
import { commentsMenu } from '../comments/commentsStore.svelte';
import { lyricsMenu } from '../lyrics/lyricsMenu';
import { factsMenu } from '../facts/factsMenu';
import type { TabId } from '../player/npLayout';

export const TAB_MENUS: Partial<Record<TabId, { label: string; open: (event: MouseEvent | null) => void }>> = {
  lyrics: { label: '가사 설정', open: lyricsMenu },
  ai: { label: 'AI 설정', open: aiMenu },
  comments: { label: '댓글 설정', open: commentsMenu },
  facts: { label: '팩트 설정', open: factsMenu },
};
