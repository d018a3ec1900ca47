// A change of the sync folder on its own, with the commands and the stream faked: the order of
// the flush, the stream and the move, and what a failed move leaves.
import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../shell/settingsDefaults';
import { changeFolder } from './folderChange';
import type { LiveStream } from './liveStream';
import { SyncStatus } from './syncStatus.svelte';

function host(opts: { streaming: boolean; adoptFails?: boolean }) {
  const calls: string[] = [];
  const status = new SyncStatus();
  status.relayLive = opts.streaming;
  const settings = { s: { ...defaultSettings(), tavroRoot: '/old' } };
  const stream = { open: async (root: string) => void calls.push(`open ${root}`), close: async () => void calls.push('close') } as unknown as LiveStream;
  const api = {
    tavsyncAdopt: async (from: string, to: string) => {
      calls.push(`adopt ${from} -> ${to}`);
      if (opts.adoptFails) throw 'Permission denied';
      return 0;
    },
  };
  return {
    calls,
    settings,
    h: { api, status, settings, stream, flush: async (root: string) => void calls.push(`flush ${root}`), moved: () => void calls.push('moved') },
  };
}

describe('a change of folder', () => {
  it.each<[string, { streaming: boolean; stalled: boolean; next: string }, string[], boolean]>([
    ['the pending edits go to the old folder first', { streaming: false, stalled: false, next: ' /new ' }, ['flush /old', 'adopt /old ->  /new ', 'moved'], true],
    ['the stream stops before the move and opens on the new folder after it', { streaming: true, stalled: false, next: '/new' }, ['flush /old', 'close', 'adopt /old -> /new', 'moved', 'open /new'], true],
    ['an old folder that stopped answering is written no more', { streaming: true, stalled: true, next: '/new' }, ['close', 'adopt /old -> /new', 'moved', 'open /new'], true],
    ['the same folder written otherwise only flushes', { streaming: true, stalled: false, next: ' /old' }, ['flush /old'], false],
  ])('%s', async (_label, o, calls, moved) => {
    const { h, calls: got, settings } = host(o);
    expect(await changeFolder(h, '/old', o.next, o.stalled)).toBe(moved);
    expect(got).toEqual(calls);
    expect(settings.s.tavroRoot).toBe(moved ? o.next.trim() : '/old');
  });

  it('a failed move leaves the folder as it was and the stream open on it', async () => {
    const { h, calls, settings } = host({ streaming: true, adoptFails: true });
    await expect(changeFolder(h, '/old', '/new', false)).rejects.toBe('Permission denied');
    expect(calls).toEqual(['flush /old', 'close', 'adopt /old -> /new', 'open /old']);
    expect(settings.s.tavroRoot).toBe('/old');
  });
});
