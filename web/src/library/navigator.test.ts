// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/commandApi', () => import('../test/testApi'));

import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import type { FolderNode, LibraryNode } from './format';
import { libraryStore } from './libraryStore.svelte';
import { LINK_UNREADABLE, MOVE_REFUSED, NOT_LIBRARY, libraryNavigator as nav } from './navigator.svelte';
import { MAX_DEPTH } from './tree';
import * as api from '../test/testApi';

/** Answers the open question dialog the way PromptDialog does. */
async function answer(text: string | null): Promise<void> {
  await vi.waitFor(() => expect(layoutState.prompt).not.toBeNull());
  const p = layoutState.prompt!;
  layoutState.prompt = null;
  p.resolve(text);
}

async function answerFolder(id: string | undefined): Promise<void> {
  await vi.waitFor(() => expect(libraryStore.folderRequest).not.toBeNull());
  libraryStore.folderRequest!.resolve(id);
}

const names = (list: readonly LibraryNode[]) => list.map((n) => n.name);
const lastToast = () => layoutState.toasts[0];

function clip(parent: string | null, name: string): string {
  return libraryStore.addItem(parent, { kind: 'clip', videoId: name.padEnd(11, '_'), name, url: '' });
}

beforeEach(() => {
  api.resetApi();
  libraryStore.nodes = [];
  libraryStore.sortModes = {};
  libraryStore.snapshots = [];
  libraryStore.recents = [];
  libraryStore.folderByName = false;
  nav.sel = null;
  nav.open = null;
  nav.query = '';
  nav.fav = nav.onlyPl = nav.onlyClip = false;
  nav.endSelect();
  while (nav.back());
  while (nav.forward());
  nav.sel = null;
  nav.open = null;
  layoutState.toasts = [];
  layoutState.prompt = null;
});

describe('history', () => {
  it('after 60 navigations back works 50 times', () => {
    const ids = Array.from({ length: 60 }, (_, i) => libraryStore.addFolder(null, `f${i}`)!);
    while (nav.back());
    for (const id of ids) nav.go(id);
    let n = 0;
    while (nav.back()) n++;
    expect(n).toBe(50);
    expect(nav.forward()).toBe(true);
  });

  it('going to the shown selection adds history only to close an open item', () => {
    const f = libraryStore.addFolder(null, 'f')!;
    nav.go(f);
    expect(nav.canBack).toBe(true);
    nav.back();
    nav.go(f);
    const before = nav.canFwd;
    nav.go(f);
    expect(before).toBe(false);
    const c = clip(f, 'song');
    nav.openItem(libraryStore.find(c)!);
    nav.go(f);
    expect(nav.open).toBeNull();
    expect(nav.back()).toBe(true);
    expect(nav.open?.id).toBe(c);
  });

  it('a place whose folder is gone opens the top level', () => {
    const f = libraryStore.addFolder(null, 'f')!;
    nav.go(f);
    nav.go('@all');
    libraryStore.remove(f);
    nav.back();
    expect(nav.sel).toBeNull();
  });
});

describe('saved place', () => {
  it('resumes a valid place and keeps libAt current, with top kept only while sel and open stay', () => {
    const f = libraryStore.addFolder(null, 'f')!;
    const c = clip(f, 'song');
    nav.resume({ sel: f, open: c, query: 'so', fav: true, onlyPl: false, onlyClip: true, top: 120 });
    expect([nav.sel, nav.open?.id, nav.query, nav.fav, nav.onlyClip]).toEqual([f, c, 'so', true, true]);
    flushSync();
    expect(settingsStore.s.libAt).toMatchObject({ sel: f, open: c, query: 'so', top: 0 });
    settingsStore.s.libAt!.top = 120;
    nav.query = 'son';
    flushSync();
    expect(settingsStore.s.libAt).toMatchObject({ query: 'son', top: 120 });
    nav.go(null);
    flushSync();
    expect(settingsStore.s.libAt).toMatchObject({ sel: '', open: null, top: 0 });
  });

  it('a saved place naming a folder that is gone resumes at the top level', () => {
    nav.resume({ sel: 'gone', open: 'gone too', query: 'q' });
    expect([nav.sel, nav.open, nav.query]).toEqual([null, null, 'q']);
  });
});

describe('rows', () => {
  it('a folder lists its own items, with a query every item below it', () => {
    const f = libraryStore.addFolder(null, 'F')!;
    const sub = libraryStore.addFolder(f, 'Sub')!;
    clip(f, 'own song');
    clip(sub, 'deep song');
    clip(null, 'top song');
    nav.go(f);
    expect(nav.rows.map((r) => r.node.name)).toEqual(['own song']);
    expect(names(nav.folders)).toEqual(['Sub']);
    nav.query = 'SONG';
    expect(nav.rows.map((r) => `${r.path.join('/')}:${r.node.name}`)).toEqual(['F/Sub:deep song', 'F:own song']);
    expect(nav.folders).toEqual([]);
    expect(nav.filterLabel).toBe('검색: SONG');
  });

  it('"@recent" lists recents still in the library in recency order, whatever the query', () => {
    clip(null, 'a');
    clip(null, 'b');
    for (const key of ['a', 'gone', 'b']) libraryStore.touchRecent({ kind: 'clip', key: key.padEnd(11, '_'), name: key, thumb: '' }, 30);
    nav.go('@recent');
    nav.query = 'zzz';
    expect(nav.rows.map((r) => r.node.name)).toEqual(['b', 'a']);
  });
});

describe('deleting', () => {
  it('undo puts back what that delete took out, not what a later one did', async () => {
    const a = clip(null, 'a');
    const b = clip(null, 'b');
    clip(null, 'c');
    const first = nav.remove(libraryStore.find(a)!);
    await answer('');
    await first;
    const undoA = lastToast().action!;
    expect(lastToast().text).toBe('삭제했습니다');
    const second = nav.remove(libraryStore.find(b)!);
    await answer('');
    await second;
    expect(names(libraryStore.nodes)).toEqual(['c']);
    undoA.run();
    expect(names(libraryStore.nodes)).toEqual(['a', 'c']);
    expect(libraryStore.snapshots[0].name).toMatch(/^삭제 전 /);
  });

  /** Lines of the library text by id, as the file and the sync records hold them. */
  const lines = () => new Map(libraryStore.text().trim().split('\n').slice(1).map((l) => [JSON.parse(l).id as string, l]));
  /** A change loaded as a sync read loads it: not a local edit. */
  const fromElsewhere = (id: string, patch: Record<string, unknown>) => {
    const text = libraryStore.text().split('\n').map((l) => (l.includes(`"id":"${id}"`) ? JSON.stringify({ ...JSON.parse(l), ...patch }) : l));
    libraryStore.loadText(text.join('\n'), false);
  };
  const deleteOne = async (id: string) => {
    const done = nav.remove(libraryStore.find(id)!);
    await answer('');
    await done;
    return lastToast().action!;
  };
  const deleteMany = async (ids: string[]) => {
    for (const id of ids) nav.pick(id);
    const done = nav.removeMany();
    await answer('');
    await done;
    return lastToast().action!;
  };

  it.each<[string, 'one' | 'many']>([
    ['one item', 'one'],
    ['three picked items', 'many'],
  ])('undo of a delete of %s: each comes back as its line stood, and a change made elsewhere meanwhile stays', async (_label, how) => {
    const f = libraryStore.addFolder(null, 'f')!;
    const ids = ['a', 'b', 'c', 'd', 'e'].map((n) => clip(f, n));
    clip(null, 'top');
    const gone = how === 'one' ? [ids[2]] : [ids[0], ids[2], ids[4]];
    const before = lines();
    const undo = how === 'one' ? await deleteOne(gone[0]) : await deleteMany(gone);
    fromElsewhere(ids[1], { name: 'renamed elsewhere' });
    fromElsewhere(ids[3], { fav: true });
    const edited = lines();
    const version = libraryStore.version;
    undo.run();
    expect(libraryStore.version).toBe(version + 1);
    const after = lines();
    for (const [id, line] of after) expect(line).toBe(gone.includes(id) ? before.get(id) : edited.get(id));
    expect([...after.keys()].sort()).toEqual([...before.keys()].sort());
    expect(names((libraryStore.find(f) as FolderNode).children)).toEqual(['a', 'renamed elsewhere', 'c', 'd', 'e']);
  });

  it('a folder comes back whole, its sort mode and ranks as they were, and a second undo changes nothing', async () => {
    const f = libraryStore.addFolder(null, 'f')!;
    const g = libraryStore.addFolder(f, 'g')!;
    libraryStore.setSortMode(g, 'name');
    for (const n of ['x', 'y', 'z']) clip(g, n);
    clip(f, 'beside');
    const before = libraryStore.text();
    const undo = await deleteOne(g);
    undo.run();
    expect(libraryStore.text()).toBe(before);
    const version = libraryStore.version;
    undo.run();
    expect(libraryStore.version).toBe(version);
  });

  it.each<[string, 'folder first' | 'item first', string[]]>([
    ['the folder undone first, then the item', 'folder first', ['f']],
    ['the item undone first: its folder is gone, so the top level; then the folder', 'item first', ['f', 'x']],
  ])('nested deletes, an item then its folder: %s', async (_label, order, top) => {
    const f = libraryStore.addFolder(null, 'f')!;
    const x = clip(f, 'x');
    clip(f, 'y');
    const undoX = await deleteOne(x);
    const undoF = await deleteOne(f);
    for (const undo of order === 'folder first' ? [undoF, undoX] : [undoX, undoF]) undo.run();
    expect(names(libraryStore.nodes)).toEqual(top);
    expect(names((libraryStore.find(f) as FolderNode).children)).toEqual(order === 'folder first' ? ['x', 'y'] : ['y']);
  });

  it('the folder that held it deleted elsewhere meanwhile: back at the top level, the folder stays gone', async () => {
    const f = libraryStore.addFolder(null, 'f')!;
    const x = clip(f, 'x');
    clip(null, 'top');
    const undo = await deleteOne(x);
    libraryStore.loadText(libraryStore.text().split('\n').filter((l) => !l.includes(`"id":"${f}"`)).join('\n'), false);
    undo.run();
    expect(names(libraryStore.nodes).sort()).toEqual(['top', 'x']);
    expect(libraryStore.find(f)).toBeUndefined();
    expect(libraryStore.parentOf(x)).toBeNull();
  });

  it('the folder that held it moved deeper meanwhile, too deep to take it whole: back at the top level', async () => {
    const f = libraryStore.addFolder(null, 'f')!;
    let deepest = f;
    for (let i = 1; i < MAX_DEPTH; i++) deepest = libraryStore.addFolder(deepest, `d${i}`)!;
    const sub = (libraryStore.find(f) as FolderNode).children[0].id;
    const undo = await deleteOne(sub);
    const g = libraryStore.addFolder(null, 'g')!;
    expect(libraryStore.move(f, g)).toBe(true);
    undo.run();
    expect(libraryStore.find(deepest)).toBeDefined();
    expect(libraryStore.parentOf(sub)).toBeNull();
  });

  it('its old rank taken elsewhere meanwhile: it gets a new rank, every other line stays', async () => {
    const ids = ['a', 'b', 'c'].map((n) => clip(null, n));
    const rankOf = (id: string) => JSON.parse(lines().get(id)!).rank as string;
    const rankB = rankOf(ids[1]);
    const undo = await deleteOne(ids[1]);
    const text = libraryStore.text();
    const added = JSON.stringify({ id: 'zz-elsewhere', parent: null, rank: rankB, kind: 'clip', name: 'added elsewhere', videoId: 'elsewhere__', url: '' });
    libraryStore.loadText(text + added + '\n', false);
    const before = lines();
    undo.run();
    const after = lines();
    for (const id of [ids[0], ids[2], 'zz-elsewhere']) expect(after.get(id)).toBe(before.get(id));
    expect(rankOf(ids[1])).not.toBe(rankB);
    expect(names(libraryStore.nodes)).toEqual(['a', 'b', 'added elsewhere', 'c']);
  });

  it('deleting the selected folder selects the folder that held it', async () => {
    const outer = libraryStore.addFolder(null, 'outer')!;
    const inner = libraryStore.addFolder(outer, 'inner')!;
    nav.go(inner);
    const done = nav.remove(libraryStore.find(inner)!);
    await answer('');
    await done;
    expect(nav.sel).toBe(outer);
  });

  it('a cancelled delete changes nothing and takes no backup', async () => {
    const a = clip(null, 'a');
    const done = nav.remove(libraryStore.find(a)!);
    await answer(null);
    await done;
    expect(libraryStore.nodes).toHaveLength(1);
    expect(libraryStore.snapshots).toHaveLength(0);
  });

  it('removeMany lists five names and the rest, and undoes as one', async () => {
    const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => clip(null, n));
    for (const id of ids) nav.pick(id);
    const done = nav.removeMany();
    await vi.waitFor(() => expect(layoutState.prompt).not.toBeNull());
    expect(layoutState.prompt!.title).toBe('7개를 삭제할까요?');
    expect(layoutState.prompt!.message).toBe('· a\n· b\n· c\n· d\n· e\n… 외 2개');
    await answer('');
    await done;
    expect(libraryStore.nodes).toHaveLength(0);
    expect(nav.selMode).toBe(false);
    lastToast().action!.run();
    expect(libraryStore.nodes).toHaveLength(7);
  });
});

describe('multi-select', () => {
  it.each([
    { name: 'range from a row to itself picks it', steps: [['b', false], ['b', true]], want: ['b'] },
    { name: 'range picks between the anchor and the row', steps: [['b', false], ['d', true]], want: ['b', 'c', 'd'] },
    { name: 'range keeps earlier picks in display order', steps: [['e', false], ['a', false], ['c', true]], want: ['a', 'b', 'c', 'e'] },
    { name: 'toggle twice unpicks', steps: [['c', false], ['c', false]], want: [] },
  ])('$name', ({ steps, want }) => {
    const ids = Object.fromEntries(['a', 'b', 'c', 'd', 'e'].map((n) => [n, clip(null, n)]));
    for (const [n, range] of steps as [string, boolean][]) nav.pick(ids[n], range);
    expect(nav.picked.map((id) => libraryStore.find(id)!.name)).toEqual(want);
  });

  it('a range pick whose anchor is no longer shown toggles the row', () => {
    const a = clip(null, 'apple');
    const b = clip(null, 'banana');
    nav.pick(a);
    nav.query = 'banana';
    nav.pick(b, true);
    expect(nav.picked).toEqual([a, b]);
  });

  it('moveMany into a folder at depth 8 moves none and says so', async () => {
    let parent: string | null = null;
    for (let i = 0; i < 8; i++) parent = libraryStore.addFolder(parent, `d${i}`);
    const ids = ['a', 'b'].map((n) => clip(null, n));
    for (const id of ids) nav.pick(id);
    const done = nav.moveMany(false);
    await answerFolder(parent!);
    await done;
    expect(lastToast()).toMatchObject({ text: '0개를 「d7」(으)로 옮겼어요 · 2개는 못 함', kind: 'info' });
  });
});

describe('drag and drop', () => {
  it('drops three picked items before a row in drag order', () => {
    const ids = Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f'].map((n) => [n, clip(null, n)]));
    for (const n of ['e', 'b', 'f']) nav.pick(ids[n]);
    nav.dragStart(new Event('dragstart') as DragEvent, ids.e);
    nav.dropBefore(ids.c);
    expect(names(libraryStore.nodes)).toEqual(['a', 'b', 'e', 'f', 'c', 'd']);
    expect(nav.selMode).toBe(false);
  });

  it('a single drop into a folder too deep is refused with a toast', () => {
    let parent: string | null = null;
    for (let i = 0; i < 8; i++) parent = libraryStore.addFolder(parent, `d${i}`);
    const a = clip(null, 'a');
    nav.dragStart(new Event('dragstart') as DragEvent, a);
    nav.dropInto(parent, false);
    expect(lastToast()).toMatchObject({ text: MOVE_REFUSED, kind: 'error' });
    expect(nav.dragId).toBeNull();
  });
});

describe('editUrl', () => {
  const PL = 'https://www.youtube.com/playlist?list=PLabcdefgh123';
  it.each([
    { name: 'text without a link', kind: 'clip', text: 'hello', toast: LINK_UNREADABLE },
    { name: 'a playlist link on a clip', kind: 'clip', text: PL, toast: '영상에는 영상 링크만 넣을 수 있습니다' },
    { name: 'a video link on a playlist', kind: 'playlist', text: 'https://youtu.be/abcdefghijk', toast: '재생목록에는 재생목록 링크만 넣을 수 있습니다' },
  ])('refuses $name and changes nothing', async ({ kind, text, toast }) => {
    const id =
      kind === 'clip'
        ? clip(null, 'c')
        : libraryStore.addItem(null, { kind: 'playlist', listId: 'PLoriginal1', name: 'p', url: 'u' });
    const before = libraryStore.find(id);
    const done = nav.editUrl(before!);
    await answer(text);
    await done;
    expect(libraryStore.find(id)).toBe(before);
    expect(lastToast()).toMatchObject({ text: toast, kind: 'error' });
  });

  it('takes the first of two links and adds nothing; a watch link with a list stays a clip', async () => {
    const id = clip(null, 'c');
    let done = nav.editUrl(libraryStore.find(id)!);
    await answer('https://youtu.be/abcdefghijk\nhttps://youtu.be/zyxwvutsrqp');
    await done;
    expect(libraryStore.find(id)).toMatchObject({ kind: 'clip', videoId: 'abcdefghijk', url: 'https://www.youtube.com/watch?v=abcdefghijk' });
    done = nav.editUrl(libraryStore.find(id)!);
    await answer('https://www.youtube.com/watch?v=zyxwvutsrqp&list=PLabcdefgh123');
    await done;
    expect(libraryStore.find(id)).toMatchObject({ kind: 'clip', videoId: 'zyxwvutsrqp' });
    expect(libraryStore.find(id)).not.toHaveProperty('listId');
    expect(libraryStore.nodes).toHaveLength(1);
  });
});

describe('import', () => {
  it.each([
    ['plain words', 'hello world'],
    ['lines that are not JSON', '{"t":"lib","kind":"kinvale"}\nnot json'],
    ['an object that is no library', '{"a":1}'],
  ])('a pasted text of %s is not a library', async (_, text) => {
    const done = nav.importPaste(null);
    await answer(text);
    await done;
    expect(lastToast()).toMatchObject({ text: NOT_LIBRARY, kind: 'error' });
  });

  it('imports a pasted export into the selected folder', async () => {
    const f = libraryStore.addFolder(null, 'dest')!;
    clip(null, 'known');
    const text = libraryStore.exportText(null);
    libraryStore.remove(f);
    const g = libraryStore.addFolder(null, 'g')!;
    const done = nav.importPaste(g);
    await answer(text);
    await done;
    expect(lastToast()).toMatchObject({ text: '0개 추가 · 1개는 이미 있어 건너뜀', kind: 'ok' });
    expect((libraryStore.find(g) as FolderNode).children).toEqual([]);
  });
});
