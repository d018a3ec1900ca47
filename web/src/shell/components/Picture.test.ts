// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Picture from './Picture.svelte';

let target: HTMLElement;
let app: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (app) unmount(app);
  app = null;
  target?.remove();
});

function show(props: { src: string | null | undefined; icon?: string }) {
  target = document.createElement('div');
  document.body.append(target);
  app = mount(Picture, { target, props });
  flushSync();
}

describe('Picture', () => {
  it.each([
    ['no address', undefined],
    ['an empty address', ''],
  ])('shows the mark for %s', (_, src) => {
    show({ src, icon: 'video' });
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('svg.icon path')).not.toBeNull();
  });

  it('gives way to the mark when the picture fails', () => {
    show({ src: 'http://127.0.0.1:9/broken.jpg', icon: 'video' });
    const img = target.querySelector('img')!;
    expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
    img.dispatchEvent(new Event('error'));
    flushSync();
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('svg.icon')).not.toBeNull();
  });
});
