// The interface itself, loaded by the entry after it has started the first commands.
import { mount } from 'svelte';
import AppRoot from './AppRoot.svelte';

export function mountApp(target: HTMLElement) {
  return mount(AppRoot, { target });
}
