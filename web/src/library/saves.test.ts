// A fixture library read, written back, then edited and written after each edit: every text must
// come out byte for byte as the plain writer (one JSON.stringify per line, all lines sorted on
// every save) wrote it, whatever the writer keeps between saves.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { parseLibrary, serializeLibrary, type LibraryNode } from './format';
import { findNode, insertAt, mapTree, removeNode } from './tree';

const fixture = (name: string) => readFileSync(resolve(__dirname, 'fixtures', name), 'utf8');

it('writes a fixture library and each edit of it byte for byte as before', () => {
  const text = fixture('library.jsonl');
  const expected = JSON.parse(fixture('library-saves.json')) as Record<string, string>;
  const { data, ranks } = parseLibrary(text)!;
  const got: Record<string, string> = {};
  let modes = data.sortModes;
  const save = (step: string, nodes: LibraryNode[]) => {
    got[step] = serializeLibrary({ nodes, sortModes: modes }, ranks);
  };
  const clip = (id: string, name: string): LibraryNode => ({ kind: 'clip', id, videoId: 'vNEWxxxxxxx', name, url: '' });

  let nodes = data.nodes;
  save('read', nodes);
  nodes = insertAt(removeNode(nodes, 'b2'), '__proto__', 0, findNode(nodes, 'b2')!);
  save('moved', nodes);
  findNode(nodes, 'z9')!.name = 'renamed "z9" in place';
  save('renamed in place', nodes);
  nodes = mapTree(nodes, (n) => (n.id === 'top-2' ? { ...n, fav: true } : n));
  save('starred', nodes);
  modes = { Zz: 'name' };
  save('sort modes', nodes);
  nodes = removeNode(nodes, '7f3a2c10-0d4e-4b8a-9c51-2e6f0a1b3c4d');
  save('folder removed', nodes);
  nodes = insertAt(nodes, null, 0, clip('new-1', 'new'));
  save('added', nodes);
  nodes = insertAt(removeNode(nodes, 'top-1'), null, -1, clip('new-2', 'in place of another'));
  save('one out, one in', nodes);
  save('repeated id', insertAt(nodes, 'empty', -1, clip('p1', 'same id, other node')));
  save('after the repeat', nodes);
  got.export = serializeLibrary({ nodes: [findNode(nodes, '__proto__')!], sortModes: {} }, new Map());
  save('after the export', nodes);

  expect(got.read).toBe(text);
  expect(Object.keys(got)).toEqual(Object.keys(expected));
  for (const step of Object.keys(expected)) expect(got[step], step).toBe(expected[step]);
});
