// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/commandApi', () => import('../test/testApi'));

import { playerStore } from '../player/playerStore.svelte';
import type { QueueTrack } from '../player/playerStore.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { libraryStore } from './libraryStore.svelte';
import { followPlayedRecents } from './recents.svelte';
import * as api from '../test/testApi';

function track(videoId: string, libId?: string): QueueTrack {
  return {
    key: `${videoId}#k`,
    videoId,
    title: videoId,
    channel: '',
    thumb: '',
    src: libId ? { kind: 'clip', name: '', libId } : { kind: 'search', name: '' },
  };
}

beforeEach(() => {
  api.resetApi();
  libraryStore.nodes = [];
  libraryStore.recents = [];
  settingsStore.s.recentMax = 2;
  followPlayedRecents();
});

describe('recents follow the playing track', () => {
  it('puts the library entry of each played track in front, up to the most kept', () => {
    const folder = libraryStore.addFolder(null, 'F')!;
    const a = libraryStore.addItem(folder, { kind: 'clip', videoId: 'aaaaaaaaaaa', name: 'A', url: '' });
    const b = libraryStore.addItem(folder, { kind: 'playlist', listId: 'PLb', name: 'B', url: '' });
    const c = libraryStore.addItem(folder, { kind: 'clip', videoId: 'ccccccccccc', name: 'C', url: '' });
    for (const [videoId, libId] of [['aaaaaaaaaaa', a], ['bbbbbbbbbbb', b], ['ccccccccccc', c], ['aaaaaaaaaaa', a]] as const) {
      playerStore.load([track(videoId, libId)]);
      flushSync();
    }
    expect(libraryStore.recents.map((r) => [r.kind, r.key, r.name])).toEqual([
      ['clip', 'aaaaaaaaaaa', 'A'],
      ['clip', 'ccccccccccc', 'C'],
    ]);
  });

  it('leaves recents alone for tracks from outside the library, from a folder or from a removed entry', () => {
    const folder = libraryStore.addFolder(null, 'F')!;
    for (const t of [track('xxxxxxxxxxx'), track('yyyyyyyyyyy', folder), track('zzzzzzzzzzz', 'gone')]) {
      playerStore.load([t]);
      flushSync();
    }
    expect(libraryStore.recents).toEqual([]);
  });
});
