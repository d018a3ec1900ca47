// Copies of store files that could not be used, kept under names no later copy can take.

import type { commandApi } from './commandApi';

type StoreFiles = Pick<typeof commandApi, 'storeRead' | 'storeWrite'>;

/** "<base>-<UTC stamp>-<random><ext>": letters, digits, "-", "_" and "." only, as store names need. */
export function asideName(base: string, ext: string, at = new Date(), random = Math.random): string {
  const t = at.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
  return `${base}-${t}-${random().toString(36).slice(2, 6)}${ext}`;
}

const TRIES = 8;

/**
 * Writes `text` under a fresh aside name that holds no file yet and answers that name, so an
 * earlier kept copy is never written over. Throws what the store throws.
 */
export async function keepAside(files: StoreFiles, base: string, ext: string, text: string, at = new Date()): Promise<string> {
  for (let i = 0; i < TRIES; i++) {
    const name = asideName(base, ext, at);
    if ((await files.storeRead(name)) !== null) continue;
    await files.storeWrite(name, text);
    return name;
  }
  throw new Error(`no free name to keep ${base} aside`);
}
