import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/commandApi', () => import('../test/testApi'));

import { layoutState } from '../shell/layout.svelte';
import { serializeLibrary, type FolderNode, type LibraryNode } from './format';
import { LibraryStore, MAX_SNAPSHOTS } from './libraryStore.svelte';
import { MetaCache } from './metaCache.svelte';
import * as api from '../test/testApi';

const HEADER = '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}';
const line = (o: Record<string, unknown>) => JSON.stringify(o);
const VALID = [HEADER, line({ id: 'c', parent: null, rank: 'V', kind: 'clip', videoId: 'abcdefghijk', name: 'song' })].join('\n') + '\n';

const NOW = 1_700_000_000_000;
const fresh = () => new LibraryStore(api.commandApi as never, () => NOW);

const libraryWrites = () => api.writes.filter((w) => w.name === 'library.jsonl');
const asideFiles = (prefix: string) => [...api.files.keys()].filter((k) => k.startsWith(prefix));

/** Builds a library through the store's own operations. */
function build(store: LibraryStore, depth = 0): string[] {
  const ids: string[] = [];
  let parent: string | null = null;
  for (let i = 0; i < depth; i++) {
    parent = store.addFolder(parent, `d${i + 1}`);
    ids.push(parent!);
  }
  return ids;
}

beforeEach(() => {
  api.resetApi();
  vi.useFakeTimers();
  layoutState.toasts = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('load', () => {
  it('plants the two built-in playlists at a first start and writes them at once', async () => {
    const store = fresh();
    await store.load();
    expect(store.nodes.map((n) => n.name)).toEqual(['Best of Classic Rock', "Best '90s Alternative Playlist Ever"]);
    expect(store.seeded).toBe(true);
    expect(store.version).toBe(0);
    expect(libraryWrites()).toHaveLength(1);
  });

  it('leaves an empty file alone', async () => {
    api.files.set('library.jsonl', '');
    const store = fresh();
    await store.load();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.nodes).toEqual([]);
    expect(store.seeded).toBe(false);
    expect(api.writes).toEqual([]);
  });

  it('stores a text in canonical form right after loading, without counting a change', async () => {
    api.files.set('library.jsonl', `${line({ id: 'b', kind: 'clip', videoId: 'v2' })}\n${HEADER}\n${line({ id: 'a', kind: 'clip', videoId: 'v1', rank: 'V' })}`);
    const store = fresh();
    await store.load();
    expect(store.version).toBe(0);
    expect(api.files.get('library.jsonl')).toBe(store.text());
    expect(store.text().split('\n')[1]).toMatch(/^\{"id":"a"/);
    expect(asideFiles('library.kept')).toEqual([]);
  });

  it('does not rewrite a file that is already canonical', async () => {
    api.files.set('library.jsonl', serializeLibrary({ nodes: [folder('a', 'A')], sortModes: {} }, new Map()));
    const store = fresh();
    await store.load();
    await vi.advanceTimersByTimeAsync(1000);
    expect(libraryWrites()).toEqual([]);
    expect(store.nodes).toHaveLength(1);
  });

  it('with folders by name, loading an unsorted text counts as a change saved 500 ms later', async () => {
    api.files.set('library.jsonl', serializeLibrary({ nodes: [folder('z', 'Zed'), folder('a', 'Alpha')], sortModes: {} }, new Map()));
    const store = fresh();
    store.folderByName = true;
    await store.load();
    expect(store.version).toBe(1);
    expect(libraryWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(libraryWrites()).toHaveLength(1);
    expect(store.nodes.map((n) => n.name)).toEqual(['Alpha', 'Zed']);
  });

  it.each([
    { name: 'a line that is not JSON', text: `${HEADER}\n{"id":"a","kind":"clip","videoId":"v"}\nnot json\n` },
    { name: 'a rejected header', text: '{"t":"lib","kind":"other"}\n{"id":"a","kind":"clip","videoId":"v"}\n' },
    { name: 'no header at all', text: '{"id":"a","kind":"clip","videoId":"v"}\n' },
    { name: 'a JSON value that is no library', text: '{"hello":1}' },
  ])('keeps a library with $name aside and never writes over it', async ({ text }) => {
    api.files.set('library.jsonl', text);
    const store = fresh();
    await store.load();
    const kept = asideFiles('library.bad-');
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatch(/^library\.bad-\d{8}T\d{6}Z-[a-z0-9]{1,4}\.jsonl$/);
    expect(api.files.get(kept[0])).toBe(text);
    expect(api.files.get('library.jsonl')).toBe(text);
    expect(store.nodes).toEqual([]);
    expect(store.seeded).toBe(false);
    expect(layoutState.toasts).toHaveLength(1);
    expect(layoutState.toasts[0].kind).toBe('error');
    expect(layoutState.toasts[0].text).toContain(kept[0]);
    // The user's next edit is saved normally: the original is safe aside.
    store.addFolder(null, 'new');
    await vi.advanceTimersByTimeAsync(500);
    expect(api.files.get('library.jsonl')).toContain('"name":"new"');
    expect(api.files.get(kept[0])).toBe(text);
  });

  it.each([
    { name: 'a file it cannot read', setup: () => api.unreadable.add('library.jsonl') },
    {
      name: 'a bad file it cannot keep aside',
      setup: () => {
        api.files.set('library.jsonl', 'garbage');
        api.unwritable.add('library.bad');
      },
    },
  ])('writes nothing during the run after $name', async ({ setup }) => {
    api.files.set('library.jsonl', 'garbage');
    setup();
    // The keep-aside name carries a time; refuse every name of that family.
    const write = api.commandApi.storeWrite;
    api.commandApi.storeWrite = async (name: string, text: string) => {
      if ([...api.unwritable].some((u) => name.startsWith(u))) throw `${name}: denied`;
      return write(name, text);
    };
    try {
      const store = fresh();
      await store.load();
      expect(store.libraryLocked).not.toBeNull();
      store.addFolder(null, 'x');
      await vi.advanceTimersByTimeAsync(1000);
      await store.flush();
      expect(libraryWrites()).toEqual([]);
      expect(api.files.get('library.jsonl')).toBe('garbage');
      expect(layoutState.toasts).toHaveLength(1);
    } finally {
      api.commandApi.storeWrite = write;
    }
  });

  it('keeps the original aside before a canonical rewrite would drop lines', async () => {
    const text = [HEADER, line({ t: 'tag', id: 'x' }), line({ id: 'c', kind: 'song' }), line({ id: 'd', kind: 'clip', videoId: 'v' })].join('\n');
    api.files.set('library.jsonl', text);
    const store = fresh();
    await store.load();
    const kept = asideFiles('library.kept-');
    expect(kept.map((k) => api.files.get(k))).toEqual([text]);
    expect(store.nodes.map((n) => n.id)).toEqual(['d']);
  });

  it.each([
    { name: 'recents', file: 'recents.json' },
    { name: 'snapshots', file: 'snapshots.json' },
    { name: 'collapsed', file: 'collapsed.json' },
  ])('a corrupt $name file stops none of the others', async ({ file }) => {
    api.files.set('library.jsonl', VALID);
    api.files.set('recents.json', JSON.stringify([{ kind: 'clip', key: 'abcdefghijk', name: 'song', thumb: '', at: 5 }]));
    api.files.set('snapshots.json', JSON.stringify([{ name: 'b1', at: 1, text: VALID }]));
    api.files.set('collapsed.json', '{"f":false,"g":"yes"}');
    api.files.set(file, '{not json');
    const store = fresh();
    await store.load();
    expect(store.nodes).toHaveLength(1);
    expect(store.recents.length).toBe(file === 'recents.json' ? 0 : 1);
    expect(store.snapshots.length).toBe(file === 'snapshots.json' ? 0 : 1);
    expect(store.collapsed).toEqual(file === 'collapsed.json' ? {} : { f: false });
  });

  it('keeps unreadable backups aside before writing new ones', async () => {
    api.files.set('snapshots.json', '[{"name":"old", broken');
    const store = fresh();
    await store.load();
    const kept = asideFiles('snapshots.bad-');
    expect(kept.map((k) => api.files.get(k))).toEqual(['[{"name":"old", broken']);
    store.snapshot('new');
    expect(JSON.parse(api.files.get('snapshots.json')!)).toHaveLength(1);
  });

  it('never writes over backups it could not read at all', async () => {
    api.unreadable.add('snapshots.json');
    api.files.set('snapshots.json', 'bytes');
    const store = fresh();
    await store.load();
    store.snapshot('new');
    expect(store.snapshots).toHaveLength(1);
    expect(api.files.get('snapshots.json')).toBe('bytes');
  });
});

describe('saving', () => {
  it('merges changes within 500 ms into one write of the latest tree', async () => {
    const store = fresh();
    store.addFolder(null, 'a');
    await vi.advanceTimersByTimeAsync(300);
    store.addFolder(null, 'b');
    await vi.advanceTimersByTimeAsync(499);
    expect(libraryWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(libraryWrites()).toHaveLength(1);
    expect(store.version).toBe(2);
    expect(libraryWrites()[0].text).toBe(store.text());
  });

  // A save's guard may wait long (a load under way, a base kept first): whatever comes meanwhile,
  // the file ends with the newest text, and a flush ends only once it is there.
  it.each<[string, boolean]>([
    ['a flush asked while a save waits for its guard', false],
    ['a later edit saved while an earlier save waits for its guard', true],
  ])('%s: the file ends with the newest text', async (_label, editAgain) => {
    const store = fresh();
    const held: (() => void)[] = [];
    let hold = true;
    store.guardSaves(() => (hold ? new Promise<void>((go) => held.push(go)) : Promise.resolve()));
    store.addFolder(null, 'a');
    await vi.advanceTimersByTimeAsync(500);
    expect(held).toHaveLength(1);
    hold = false;
    if (editAgain) {
      store.addFolder(null, 'b');
      await vi.advanceTimersByTimeAsync(500);
    }
    setTimeout(() => held.forEach((go) => go()), 100);
    let atFlush: string | undefined;
    const flushed = store.flush().then(() => (atFlush = libraryWrites().at(-1)?.text));
    await vi.advanceTimersByTimeAsync(1_000);
    await flushed;
    expect(atFlush).toBe(store.text());
    expect(libraryWrites().at(-1)?.text).toBe(store.text());
  });

  it('keeps at most 20 backups, newest first', () => {
    const store = fresh();
    for (let i = 1; i <= 21; i++) store.snapshot(`s${i}`);
    expect(store.snapshots).toHaveLength(MAX_SNAPSHOTS);
    expect(store.snapshots[0].name).toBe('s21');
    expect(store.snapshots.at(-1)!.name).toBe('s2');
    expect(JSON.parse(api.files.get('snapshots.json')!)).toHaveLength(20);
  });

  it('restoring a backup that is not a readable library changes nothing', () => {
    const store = fresh();
    store.addFolder(null, 'kept');
    const before = store.nodes;
    for (const text of ['garbage\nmore', '{}']) {
      expect(store.restoreSnapshot({ name: 'bad', at: 0, text })).toBe(false);
    }
    expect(store.nodes).toBe(before);
    expect(store.snapshots).toHaveLength(0);
    const good = store.snapshot('good');
    store.remove(before[0].id);
    expect(store.restoreSnapshot(good)).toBe(true);
    expect(store.nodes.map((n) => n.name)).toEqual(['kept']);
  });

  it('touchRecent moves a known key to the front and cuts to max', () => {
    const store = fresh();
    for (const key of ['a', 'b', 'c', 'a']) store.touchRecent({ kind: 'clip', key, name: key, thumb: '' }, 2);
    expect(store.recents.map((r) => r.key)).toEqual(['a', 'c']);
    expect(JSON.parse(api.files.get('recents.json')!).map((r: { key: string }) => r.key)).toEqual(['a', 'c']);
  });
});

describe('tree edits', () => {
  it.each([
    { parentDepth: 7, ok: true },
    { parentDepth: 8, ok: false },
  ])('addFolder under a folder at depth $parentDepth: $ok', ({ parentDepth, ok }) => {
    const store = fresh();
    const ids = build(store, parentDepth);
    expect(store.addFolder(ids.at(-1)!, 'x') !== null).toBe(ok);
  });

  it('addFolder places the folder after the last folder, named "새 폴더" when blank', () => {
    const store = fresh();
    store.addItem(null, { kind: 'clip', videoId: 'v1', name: 'c', url: '' });
    store.addFolder(null, 'f1');
    store.addItem(null, { kind: 'clip', videoId: 'v2', name: 'd', url: '' });
    store.addFolder(null, '  ');
    expect(store.nodes.map((n) => n.name)).toEqual(['f1', '새 폴더', 'c', 'd']);
  });

  it('refuses moves that would break the depth limit or a folder into itself', () => {
    const store = fresh();
    const deep = build(store, 8);
    const clip = store.addItem(null, { kind: 'clip', videoId: 'v', name: 'c', url: '' });
    expect(store.move(clip, deep[7])).toBe(false);
    expect(store.addItem(deep[7], { kind: 'clip', videoId: 'w', name: 'w', url: '' })).toBeTruthy();
    expect(store.move(clip, deep[6])).toBe(true);
    expect(store.move(deep[0], deep[3])).toBe(false);
    expect(store.move('missing', null)).toBe(false);
    const before = store.version;
    expect(store.copy(deep[5], deep[6])).toBe(false); // d6 has height 2 (d7/d8 with an item)
    expect(store.version).toBe(before);
  });

  it('copies a folder into its own subfolder with fresh ids', () => {
    const store = fresh();
    const f = store.addFolder(null, 'f')!;
    const sub = store.addFolder(f, 'sub')!;
    store.addItem(sub, { kind: 'clip', videoId: 'v', name: 'c', url: '' });
    expect(store.copy(f, sub)).toBe(true);
    const copy = (store.find(sub) as FolderNode).children.find((n) => n.kind === 'folder') as FolderNode;
    expect(copy.name).toBe('f');
    expect(copy.id).not.toBe(f);
  });

  it('move within the same folder counts the index before the node is taken out', () => {
    const store = fresh();
    const ids = ['a', 'b', 'c', 'd', 'e'].map((n) => store.addItem(null, { kind: 'clip', videoId: n, name: n, url: '' }));
    expect(store.move(ids[1], null, 3)).toBe(true);
    expect(store.nodes.map((n) => n.name)).toEqual(['a', 'c', 'b', 'd', 'e']);
  });

  it('addLinks reads playlists, mix watch links and bare ids, and skips what the folder has', () => {
    const store = fresh();
    const text = 'https://www.youtube.com/playlist?list=PLabcdefgh123, https://www.youtube.com/watch?v=abcdefghijk&list=RDabcdefghijk\n  dQw4w9WgXcQ \n\nnot a link';
    const added = store.addLinks(null, text);
    expect(added.map((n) => n.kind)).toEqual(['playlist', 'clip', 'clip']);
    expect(added[1]).toMatchObject({ videoId: 'abcdefghijk', url: 'https://www.youtube.com/watch?v=abcdefghijk', addedAt: NOW });
    expect(store.addLinks(null, text)).toEqual([]);
    const f = store.addFolder(null, 'f')!;
    const sub = store.addFolder(f, 'sub')!;
    store.addLinks(sub, 'dQw4w9WgXcQ');
    expect(store.addLinks(f, 'dQw4w9WgXcQ\ndQw4w9WgXcQ')).toHaveLength(1);
  });

  it('toggleFav clears both stars and sets fav only', () => {
    const store = fresh();
    const id = store.addItem(null, { kind: 'clip', videoId: 'v', name: 'c', url: '', mark: true });
    store.toggleFav(id);
    expect(store.find(id)).not.toHaveProperty('mark');
    expect(store.find(id)).not.toHaveProperty('fav');
    store.toggleFav(id);
    expect(store.find(id)).toMatchObject({ fav: true });
  });

  it('setFolderByName takes a backup before reordering and answers whether it did', () => {
    const store = fresh();
    store.addFolder(null, 'b');
    store.addFolder(null, 'a');
    expect(store.setFolderByName(true)).toBe(1);
    expect(store.snapshots[0].name).toMatch(/^폴더 가나다순 정렬 전 /);
    expect(store.nodes.map((n) => n.name)).toEqual(['a', 'b']);
    expect(store.setFolderByName(true)).toBe(0);
  });
});

describe('enrich', () => {
  it('fills a clip, keeping a name the user gave', async () => {
    const store = fresh();
    const [a] = store.addLinks(null, 'abcdefghijk');
    api.videoMeta.set('abcdefghijk', { title: 'Title', channel: 'Ch', thumb: 'T', published: '', views: '', description: '', likes: '', length: 1 });
    await store.enrich(a.id);
    expect(store.find(a.id)).toMatchObject({ name: 'Title', author: 'Ch', thumb: 'T' });
    store.rename(a.id, 'mine');
    await store.enrich(a.id);
    expect(store.find(a.id)!.name).toBe('mine');
  });

  it('takes a playlist count only when it is a finite number', async () => {
    const store = fresh();
    const [p] = store.addLinks(null, 'PLabcdefgh123');
    api.playlistMeta.set('PLabcdefgh123', { channel: 'C', channelAvatar: '', videoCount: 'no videos', viewCount: '', updated: '' });
    api.playlistItems.set('PLabcdefgh123', new Error('offline'));
    await store.enrich(p.id);
    expect(store.find(p.id)).toMatchObject({ author: 'C' });
    expect(store.find(p.id)).not.toHaveProperty('count');
    api.playlistMeta.set('PLabcdefgh123', { channel: 'C', channelAvatar: '', videoCount: '1,234 videos', viewCount: '', updated: '' });
    await store.enrich(p.id);
    expect(store.find(p.id)).toMatchObject({ count: 1234 });
  });

  it('changes nothing when the look-up fails or the node is gone', async () => {
    const store = fresh();
    const [a] = store.addLinks(null, 'abcdefghijk');
    const v = store.version;
    await store.enrich(a.id);
    expect(store.version).toBe(v);
    api.videoMeta.set('abcdefghijk', { title: 'T', channel: '', thumb: '', published: '', views: '', description: '', likes: '', length: 0 });
    const pending = store.enrich(a.id);
    store.remove(a.id);
    await pending;
    expect(store.find(a.id)).toBeUndefined();
  });
});

describe('import and export', () => {
  const exported = (nodes: LibraryNode[]) => serializeLibrary({ nodes, sortModes: {} }, new Map());

  it('imports with fresh ids, skipping known items and folders left empty', () => {
    const store = fresh();
    store.addLinks(null, 'abcdefghijk');
    const text = exported([
      { kind: 'folder', id: 'f', name: 'F', children: [{ kind: 'clip', id: 'c1', videoId: 'abcdefghijk', name: 'known', url: '' }] },
      { kind: 'folder', id: 'g', name: 'G', children: [{ kind: 'clip', id: 'c2', videoId: 'newnewnewnn', name: 'new', url: '', fav: true }] },
    ]);
    expect(store.importText(text, null, true)).toEqual({ added: 1, skipped: 1 });
    const g = store.nodes.find((n) => n.name === 'G') as FolderNode;
    expect(store.nodes.some((n) => n.name === 'F')).toBe(false);
    expect(g.id).not.toBe('g');
    expect(g.children[0]).toMatchObject({ name: 'new', fav: true });
    expect(g.children[0].id).not.toBe('c2');
    expect(store.importText(text, null, true)).toEqual({ added: 0, skipped: 2 });
  });

  it('imports an older array export without folders into a folder', () => {
    const store = fresh();
    const f = store.addFolder(null, 'dest')!;
    const older = JSON.stringify([{ kind: 'folder', id: 'x', name: 'X', children: [{ kind: 'playlist', id: 'p', listId: 'PL1', name: 'P' }, { kind: 'clip' }] }]);
    expect(store.importText(older, f, false)).toEqual({ added: 1, skipped: 0 });
    expect((store.find(f) as FolderNode).children.map((n) => n.name)).toEqual(['P']);
    expect(store.importText('{}', null, true)).toBeNull();
  });

  it('exports one folder as the only top-level node with fresh ranks', () => {
    const store = fresh();
    const f = store.addFolder(null, 'f')!;
    store.addFolder(null, 'other');
    store.addLinks(f, 'abcdefghijk');
    const lines = store.exportText(f).trim().split('\n').map((l) => JSON.parse(l));
    expect(lines[0]).toEqual({ t: 'lib', app: 'brindle-wood', kind: 'kinvale', version: 3 });
    expect(lines.find((l) => l.id === f)).toMatchObject({ parent: null, rank: 'V', kind: 'folder' });
    expect(lines).toHaveLength(3);
    expect(store.exportText('gone')).toBe(`${HEADER}\n`);
  });
});

describe('folderPicker', () => {
  it('answers a pending request with nothing when a new one comes', async () => {
    const store = fresh();
    const first = store.folderPicker('one');
    const second = store.folderPicker('two', [{ label: 'x', run: () => {} }, { sep: true }], '옮기기');
    expect(await first).toBeUndefined();
    expect(store.folderRequest).toMatchObject({ title: 'two', ok: '옮기기' });
    expect(store.folderRequest!.extra).toHaveLength(1);
    store.folderRequest!.resolve('@all');
    expect(await second).toBe('@all');
    expect(store.folderRequest).toBeNull();
  });
});

describe('metaCache', () => {
  it('asks at most 60 per call, six at a time, and remembers failures for a while', async () => {
    let clock = NOW;
    const cache = new MetaCache(() => clock, api.commandApi as never);
    const ids = Array.from({ length: 100 }, (_, i) => `PL${i}`);
    let running = 0;
    let peak = 0;
    const orig = api.commandApi.ytPlaylistMeta;
    api.commandApi.ytPlaylistMeta = async (id: string) => {
      running++;
      peak = Math.max(peak, running);
      await Promise.resolve();
      running--;
      if (id === 'PL3') throw 'HTTP 500';
      return { channel: '', channelAvatar: '', videoCount: '3 videos', viewCount: '1.2K views', updated: '' };
    };
    try {
      const first = cache.ensure(ids, []);
      const second = cache.ensure(ids.slice(0, 6), []);
      await Promise.all([first, second]);
      expect(Object.keys(cache.lists)).toHaveLength(59);
      expect(peak).toBe(6);
      await vi.advanceTimersByTimeAsync(1500);
      expect(Object.keys(JSON.parse(api.files.get('meta-cache.json')!).lists)).toHaveLength(59);

      let asked = 0;
      api.commandApi.ytPlaylistMeta = async () => {
        asked++;
        return { channel: '', channelAvatar: '', videoCount: '', viewCount: '', updated: '' };
      };
      await cache.ensure(['PL0', 'PL3'], []);
      expect(asked).toBe(0);
      clock += 11 * 60_000;
      await cache.ensure(['PL0', 'PL3'], []);
      expect(asked).toBe(1);
      clock += 7 * 86_400_000;
      await cache.ensure(['PL0'], []);
      expect(asked).toBe(2);
    } finally {
      api.commandApi.ytPlaylistMeta = orig;
    }
  });
});

function folder(id: string, name: string): LibraryNode {
  return { kind: 'folder', id, name, children: [] };
}
