// What the player bar and the now-playing tabs use of the services: the dots of the AI list and
// the overview menu behind them.
import { defaultAiServices } from '../../services/catalog';
import { usableServices as usableOf } from '../../services/registry';

export { serviceHue, serviceLabel } from '../../services/registry';
export { servicesOverviewMenu as servicesMenu } from '../../services/serviceMenus';

export function usableServices(list: readonly string[], defaults: readonly string[] = defaultAiServices()): string[] {
  return usableOf(list, defaults);
}
