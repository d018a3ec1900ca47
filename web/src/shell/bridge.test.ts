import { describe, expect, it } from 'vitest';
import { inApp } from './bridge';

describe('bridge', () => {
  it('is absent in a plain browser', () => {
    expect(inApp).toBe(false);
  });
});
