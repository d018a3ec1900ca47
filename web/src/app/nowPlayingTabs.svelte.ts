// The now-playing page's tabs as the application assembles them: each feature's view, settings
// menu and translation badge.
import { aiChatStore } from '../ai/aiChatStore.svelte';
import { commentsPhase } from '../comments/commentsStore.svelte';
import { factsStore } from '../facts/factsStore.svelte';
import { lyricsStore } from '../lyrics/lyricsStore.svelte';
import { cycleViewMode, lyricsTranslation, shouldTranslateLyrics } from '../lyrics/lyricsTranslation.svelte';
import type { NowPlayingTabs, TabBadge } from '../player/npTabs';
import type { TabId } from '../player/npLayout';
import { settingsStore } from '../shell/settings.svelte';
import TabContent from './TabContent.svelte';
import { TranslationBadge } from './tabBadge.svelte';
import { TAB_MENUS } from './tabMenus';

function followBadges(): () => Partial<Record<TabId, TabBadge>> {
  const lyricsBadge = new TranslationBadge();
  const commentsBadge = new TranslationBadge();
  const factsBadge = new TranslationBadge();
  $effect(() => commentsBadge.update(commentsPhase(), settingsStore.s.transView === 'orig'));
  $effect(() => {
    lyricsBadge.update(lyricsTranslation.phase, !shouldTranslateLyrics());
  });
  $effect(() => factsBadge.update(factsStore.phase, settingsStore.s.transView === 'orig'));
  $effect(() => () => {
    lyricsBadge.dispose();
    commentsBadge.dispose();
    factsBadge.dispose();
  });
  return () => ({
    lyrics: { mark: lyricsBadge.mark, count: lyricsStore.loading ? '…' : lyricsStore.synced ? '♪' : '' },
    ai: { mark: null, count: aiChatStore.busy ? '…' : '' },
    comments: { mark: commentsBadge.mark, count: '' },
    facts: { mark: factsBadge.mark, count: '' },
  });
}

export const nowPlayingTabs: NowPlayingTabs = {
  content: TabContent,
  menus: TAB_MENUS,
  badges: followBadges,
  cycleViewMode,
};
