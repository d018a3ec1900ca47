// The interface itself, loaded by the entry after it has started the first commands and drawn
// the splash.
import { mount } from 'svelte';
import AppRoot from './AppRoot.svelte';

export function mountApp(target: HTMLElement, hideSplash: () => void) {
  return mount(AppRoot, { target, props: { hideSplash } });
}
