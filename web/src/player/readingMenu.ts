// Menu rows shared by the reading tabs' menus: text size, the autoscroll switch when asked for,
// and focus reading while no now-playing column is shown.
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { percent } from '../shell/scale';
import { autoscroll } from './autoscroll.svelte';

export function readingItems(withAutoscroll: boolean): MenuItem[] {
  const rows: MenuItem[] = [
    {
      kind: 'step',
      icon: '가',
      label: '글자 크기',
      value: `${percent(settingsStore.s.readScale)}%`,
      minus: () => layoutState.readScaleDown(),
      plus: () => layoutState.readScaleUp(),
      tap: () => layoutState.toggleReadScale(),
    },
  ];
  if (withAutoscroll) rows.push({ kind: 'toggle', icon: 'autoscroll', label: '자동 스크롤', on: autoscroll.on, run: () => autoscroll.toggle() });
  if (!layoutState.npCol) {
    rows.push({
      kind: 'toggle',
      icon: 'expand',
      label: '집중 읽기 — 글만 전체 화면',
      on: layoutState.focusRead,
      run: () => (layoutState.focusRead = !layoutState.focusRead),
    });
  }
  return rows;
}
