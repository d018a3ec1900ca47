// The order-list editor: a menu over an ordered list of chosen entries and the entries offered.
import { layoutState, type MenuItem } from '../layout.svelte';

export function orderMenuItems(list: string[], offered: readonly string[], reopen: () => void): MenuItem[] {
  const items: MenuItem[] = list.map((entry, i) => ({
    label: `${i + 1}. ${entry}`,
    checked: true,
    run: () => {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
      reopen();
    },
  }));
  list.forEach((entry, i) => {
    if (i === 0) return;
    items.push({
      label: `↑ ${entry} 위로`,
      icon: 'chevronUp',
      run: () => {
        const at = list.indexOf(entry);
        if (at > 0) [list[at - 1], list[at]] = [list[at], list[at - 1]];
        reopen();
      },
    });
  });
  items.push({ sep: true });
  for (const entry of offered) {
    if (list.includes(entry)) continue;
    items.push({
      label: entry,
      icon: 'plus',
      run: () => {
        if (!list.includes(entry)) list.push(entry);
        reopen();
      },
    });
  }
  return items;
}

/** Opens the editor as a bottom sheet; each change reopens it as a sub-menu showing the new state. */
export function orderMenu(list: string[], offered: readonly string[], name: string): void {
  const open = () => layoutState.contextMenu(null, orderMenuItems(list, offered, open), `${name} — 위가 우선`);
  open();
}
