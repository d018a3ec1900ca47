// The facts tab's settings menu ("팩트"): translation entries, searching again, the reading rows
// and the source pages.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { openExternal } from '../shell/commandApi';
import { readingItems } from '../player/readingMenu';
import { tabTranslationItems } from '../services/serviceMenus';
import { factsSourceLabel } from './factsText';
import { nowPlayingMeta } from '../player/nowPlayingMeta.svelte';
import { factsStore } from './factsStore.svelte';

export function factsMenuItems(): MenuItem[] {
  const found = factsStore.sections.filter((s) => s.state === 'ok');
  const items: MenuItem[] = [
    ...tabTranslationItems('facts', () => found.forEach((s) => factsStore.translate(s))),
    { label: '다시 찾기', icon: 'refresh', disabled: !nowPlayingMeta.songKey, run: () => factsStore.reload() },
    { sep: true },
    ...readingItems(true),
  ];
  const linked = found.filter((s) => s.url);
  if (linked.length) {
    items.push({ kind: 'head', label: '원문 페이지' });
    for (const s of linked) items.push({ label: factsSourceLabel(s.provider), icon: 'external', run: () => openExternal(s.url) });
  }
  return items;
}

export function factsMenu(event: MouseEvent | null): void {
  layoutState.contextMenu(event, factsMenuItems, '팩트');
}
