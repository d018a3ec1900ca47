// The position of every service id the user may see, in the order colours are handed out.
// Kept as a derived value: menus colour hundreds of ids per redraw, and the lists change
// far less often than they are drawn.
import { settingsStore } from '../shell/settings.svelte';
import { translatorCatalog } from './catalog';

function build(llmServices: () => string[]): Map<string, number> {
  const s = settingsStore.s;
  const order = new Map<string, number>();
  const add = (list: readonly string[] | null | undefined) => {
    for (const id of list ?? []) if (!order.has(id)) order.set(id, order.size);
  };
  add(s.aiServices);
  add(s.transServices);
  for (const list of Object.values(s.transByTab)) add(list);
  add(llmServices());
  add(translatorCatalog.map((t) => t.id));
  return order;
}

export function hueOrderOf(llmServices: () => string[]): () => Map<string, number> {
  const order = $derived.by(() => build(llmServices));
  // A reader that lives as long as the page keeps the value connected: later reads take it as
  // it is until a list changes, instead of checking every list entry again.
  $effect.root(() => {
    $effect(() => {
      void order;
    });
  });
  return () => order;
}
