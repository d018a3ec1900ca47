// What the player bar and the now-playing tabs use of the services: the dots of the AI list,
// the overview menu behind them and the view-mode toggle.
import { defaultAiServices } from '../../ai/catalog';
import { usableServices as usableOf } from '../../ai/registry';

export { serviceHue, serviceLabel } from '../../ai/registry';
export { servicesOverviewMenu as servicesMenu } from '../../translation/serviceMenus';
export { cycleViewMode } from '../../translation/lyricsTranslation.svelte';

export function usableServices(list: readonly string[], defaults: readonly string[] = defaultAiServices()): string[] {
  return usableOf(list, defaults);
}
