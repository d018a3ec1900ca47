// Waiting for the data files the interface writes (debounced) into the harness's data folder.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

// Polls a data file until `accept` takes what `parse` made of it; answers that.
async function pollFile(dir, name, parse, accept, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last = 'missing';
  while (Date.now() < deadline) {
    try {
      const text = await readFile(join(dir, name), 'utf8');
      const value = parse(text);
      if (accept(value)) return value;
      last = text.slice(0, 400);
    } catch (error) {
      last = String(error);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${name} never held what was expected; last: ${last}`);
}

const libraryNodes = (text) =>
  text
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l))
    .filter((o) => o.t === undefined);

// The node lines of "library.jsonl", once `accept` takes them.
export const waitForLibrary = (dir, accept, timeoutMs = 30_000) => pollFile(dir, 'library.jsonl', libraryNodes, accept, timeoutMs);

// A JSON data file, once `accept` takes its content.
export const waitForJson = (dir, name, accept, timeoutMs = 30_000) => pollFile(dir, name, JSON.parse, accept, timeoutMs);
