// Mounting Svelte components in component tests (jsdom). `render` mounts into a fresh element of
// the document and draws at once; `unmountAll` (in the test's afterEach) takes down everything
// shown and the elements made for it.
import { flushSync, mount, unmount, type Component } from 'svelte';

type Mounted = ReturnType<typeof mount>;

const shown: Mounted[] = [];
const made: HTMLElement[] = [];

/** Mounts `component` into `target` (default: a new element at the end of the body) and
 *  flushes the first render. Returns the element it was mounted into. */
export function render<Props extends Record<string, any>>(
  component: Component<Props>,
  props?: Props,
  target?: HTMLElement,
): HTMLElement {
  if (!target) {
    target = document.createElement('div');
    document.body.append(target);
    made.push(target);
  }
  shown.push(mount(component, { target, props: props ?? ({} as Props) }));
  flushSync();
  return target;
}

/** Unmounts every shown component in the order shown and removes the elements `render` made. */
export function unmountAll(): void {
  for (const app of shown.splice(0)) unmount(app);
  for (const el of made.splice(0)) el.remove();
}

/** Lets `rounds` turns of pending promises and zero-delay timers run, drawing after each. */
export async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}
