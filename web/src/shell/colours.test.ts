// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { applyTransColor, translationColours } from './colours';

describe('applyTransColor', () => {
  it.each([
    ['brown', 'light', '#6b3a1f'],
    ['brown', 'dark', '#d9a77a'],
    ['gray', 'dark', '#bdb5ad'],
    ['theme', 'dark', 'palette'],
    ['nope', 'light', 'palette'],
  ] as const)('%s in %s mode leaves --trans at %s', (id, mode, value) => {
    const el = document.createElement('div');
    el.style.setProperty('--trans', 'palette');
    applyTransColor(id, mode, el);
    expect(el.style.getPropertyValue('--trans')).toBe(value);
  });

  it('lists the ten colours in order', () => {
    expect(translationColours.map((c) => c.id)).toEqual([
      'ink', 'brown', 'navy', 'theme', 'teal', 'green', 'brick', 'plum', 'violet', 'gray',
    ]);
  });
});
