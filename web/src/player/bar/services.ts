// The bar's services: colours, labels and usability from the service registry; the menu is a
// stand-in that leads to the two order editors until the translation interface brings its own.
import { layoutState } from '../../shell/layout.svelte';
import { settingsStore } from '../../shell/settings.svelte';
import type { ViewMode } from '../../shell/settingsDefaults';
import { aiServicesMenu, transServicesMenu } from '../../ai/settingsMenus';
export { serviceHue, serviceLabel, usableServices } from '../../ai/registry';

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
