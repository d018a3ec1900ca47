import { describe, expect, it } from 'vitest';
import { asideName, keepAside } from './keptAside';

const AT = new Date(Date.UTC(2026, 11, 16, 9, 5, 7, 123));

describe('asideName', () => {
  it.each([
    ['settings.bad', '.json', 0.5, 'settings.bad-20261216T090507Z-i.json'],
    ['library.kept', '.jsonl', 0.123456789, 'library.kept-20261216T090507Z-4fzz.jsonl'],
  ])('%s%s', (base, ext, random, name) => {
    expect(asideName(base, ext, AT, () => random)).toBe(name);
    expect(name).toMatch(/^[A-Za-z0-9._-]{1,96}$/);
  });
});

describe('keepAside', () => {
  function store(names: string[]) {
    const files = new Map(names.map((n) => [n, 'earlier copy']));
    return {
      files,
      storeRead: async (name: string) => files.get(name) ?? null,
      storeWrite: async (name: string, text: string) => {
        files.set(name, text);
        return null;
      },
    };
  }

  it('never writes over a copy kept earlier, even under the same stamp', async () => {
    const s = store([]);
    const first = await keepAside(s, 'settings.bad', '.json', 'one', AT);
    const second = await keepAside(s, 'settings.bad', '.json', 'two', AT);
    expect(second).not.toBe(first);
    expect(s.files.get(first)).toBe('one');
    expect(s.files.get(second)).toBe('two');
  });

  it('gives up instead of overwriting when every name it tries is taken', async () => {
    const s = store([]);
    s.storeRead = async () => 'taken';
    await expect(keepAside(s, 'settings.bad', '.json', 'x', AT)).rejects.toThrow(/no free name/);
    expect(s.files.size).toBe(0);
  });
});
