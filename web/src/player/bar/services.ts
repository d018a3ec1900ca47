// Stand-ins for the service registry and the services menu until the AI and translation
// subsystems land: every listed service counts as usable, and the menu leads to the two order
// editors.
import { layoutState } from '../../shell/layout.svelte';
import { settingsStore } from '../../shell/settings.svelte';
import type { ViewMode } from '../../shell/settingsDefaults';
import { aiServicesMenu, serviceLabel, transServicesMenu } from '../../ai/settingsMenus';
export { serviceHue } from '../../library/comments/translationStandIn.svelte';
export { serviceLabel };

export function usableServices(list: readonly string[], defaults: readonly string[] = []): string[] {
  return list.length ? [...list] : [...defaults];
}

export function servicesMenu(event: MouseEvent | null): void {
  layoutState.contextMenu(
    event,
    [
      { label: 'AI 순서 바꾸기', icon: 'sparkle', kind: 'nav', run: aiServicesMenu },
      { label: '번역 순서 바꾸기', icon: 'translate', kind: 'nav', run: transServicesMenu },
    ],
    'AI · 번역 서비스',
  );
}

/** Moves a kind's translation view mode both → trans → orig → both. */
export function cycleViewMode(kind: 'lyrics' | 'other'): void {
  const s = settingsStore.s;
  const next = (m: ViewMode): ViewMode => (m === 'both' ? 'trans' : m === 'trans' ? 'orig' : 'both');
  if (kind === 'lyrics') s.lyricsTransView = next(s.lyricsTransView);
  else s.transView = next(s.transView);
}
