// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The shell's bridge, faked in one place: records what each call sends.
const fake = vi.hoisted(() => {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const shells: { op: string; args: Record<string, unknown> }[] = [];
  const channels: { id: number; onMessage: (m: unknown) => void }[] = [];
  let answer: unknown = null;
  const bridge = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      return answer;
    }),
    channel: vi.fn((onMessage: (m: unknown) => void) => {
      const id = channels.length + 1;
      channels.push({ id, onMessage });
      return { id, toJSON: () => ({ __kvlChannel: id }) };
    }),
    listen: vi.fn(() => () => {}),
    shell: vi.fn(async (op: string, args: Record<string, unknown> = {}) => {
      shells.push({ op, args });
      return null;
    }),
  };
  return {
    bridge,
    calls,
    shells,
    channels,
    answerWith(value: unknown) {
      answer = value;
    },
  };
});

vi.mock('./bridge', () => ({ bridge: fake.bridge, inApp: true }));

import {
  callCommand,
  chooseOpenPath,
  chooseSavePath,
  commandApi,
  copyText,
  onNativeEvent,
  openExternal,
  setNativeWindowTitle,
} from './commandApi';

type Api = Record<string, (...args: unknown[]) => unknown>;

beforeEach(() => {
  fake.calls.length = 0;
  fake.shells.length = 0;
  fake.answerWith(null);
});

// wrapper, positional arguments, command, argument object as sent
const table: [string, unknown[], string, Record<string, unknown>][] = [
  ['platform', [], 'app_platform', {}],
  ['keepAwake', [true], 'keep_awake', { on: true }],
  ['playerPort', [], 'player_port', {}],
  ['ytSearch', ['q'], 'yt_search', { query: 'q', pageToken: '' }],
  ['ytVideoMeta', ['vid'], 'yt_video_meta', { videoId: 'vid' }],
  ['ytComments', ['vid'], 'yt_comments', { videoId: 'vid', pageToken: '', sort: 0 }],
  ['ytCommentReplies', ['tok'], 'yt_comment_replies', { token: 'tok', pageToken: '' }],
  ['ytPlaylistItems', ['PL1'], 'yt_playlist_items', { listId: 'PL1', pageToken: '' }],
  ['ytSearchPlaylists', ['q', 'p2'], 'yt_search_playlists', { query: 'q', pageToken: 'p2' }],
  ['ytPlaylistMeta', ['PL1'], 'yt_playlist_meta', { listId: 'PL1' }],
  ['fetchLyrics', ['a', 't', 'lrclib'], 'fetch_lyrics', { artist: 'a', title: 't', site: 'lrclib' }],
  ['fetchSyncedLyrics', ['a', 't'], 'fetch_synced_lyrics', { artist: 'a', title: 't' }],
  ['searchLyrics', ['a', 't'], 'search_lyrics', { artist: 'a', title: 't' }],
  ['albumArt', ['a', 't', 600, ['itunes']], 'album_art', { artist: 'a', title: 't', size: 600, order: ['itunes'] }],
  ['albumArtUrls', ['a', 't', 300, 4], 'album_art_urls', { artist: 'a', title: 't', size: 300, max: 4 }],
  ['songFacts', ['a', 't', 'songfacts'], 'fetch_song_facts', { artist: 'a', title: 't', provider: 'songfacts' }],
  ['knowledge', ['q', 'namu'], 'fetch_knowledge', { query: 'q', provider: 'namu' }],
  [
    'knowledge',
    ['q', 'namu', 'artist', 'x'],
    'fetch_knowledge',
    { query: 'q', provider: 'namu', kind: 'artist', must: 'x' },
  ],
  ['trackAlbum', ['a', 't'], 'track_album', { artist: 'a', title: 't' }],
  ['translate', ['hi', 'google'], 'translate_text', { text: 'hi', provider: 'google' }],
  [
    'translate',
    ['hi', 'amazon', 'eu', 'http://lt'],
    'translate_text',
    { text: 'hi', provider: 'amazon', region: 'eu', instanceUrl: 'http://lt' },
  ],
  ['aiCancel', [7], 'ai_cancel', { id: 7 }],
  ['aiChatOnce', ['u', 'k', 'm', 'p'], 'ai_chat_once', { baseUrl: 'u', keyAccount: 'k', model: 'm', prompt: 'p' }],
  ['aiListModels', ['u', 'k'], 'ai_list_models', { baseUrl: 'u', keyAccount: 'k' }],
  ['flaStatus', ['b'], 'fla_status', { savedBase: 'b' }],
  ['flaConnect', [], 'fla_connect', { base: null, key: null }],
  ['flaConnect', ['http://g'], 'fla_connect', { base: 'http://g', key: null }],
  ['flaInstall', [], 'fla_install', {}],
  ['flaImport', [], 'fla_import', {}],
  ['secretSave', ['github', 'k'], 'secret_save', { account: 'github', key: 'k' }],
  ['secretClear', ['github'], 'secret_clear', { account: 'github' }],
  ['secretsStatus', [['a', 'b']], 'secrets_status', { accounts: ['a', 'b'] }],
  ['storeRead', ['x.json'], 'store_read', { name: 'x.json' }],
  ['storeWrite', ['x.json', 't'], 'store_write', { name: 'x.json', text: 't' }],
  ['storeDelete', ['x.json'], 'store_delete', { name: 'x.json' }],
  ['resolveLibraryPath', ['~/k'], 'resolve_library_path', { raw: '~/k' }],
  ['fileStat', ['/p'], 'file_stat', { path: '/p' }],
  ['fileRead', ['/p'], 'file_read', { path: '/p' }],
  ['fileWrite', ['/p', 't'], 'file_write', { path: '/p', text: 't' }],
  ['bwdSettings', [], 'bwd_settings', {}],
  ['takeOpened', [], 'take_opened', {}],
  ['tavsyncRead', ['r', 'd'], 'tavsync_read', { root: 'r', ds: 'd' }],
  ['tavsyncWrite', ['r', 'd', [{ r: 'k', v: 1 }]], 'tavsync_write', { root: 'r', ds: 'd', ops: [{ r: 'k', v: 1 }] }],
  ['tavsyncSig', ['r', 'd'], 'tavsync_sig', { root: 'r', ds: 'd' }],
  ['tavsyncAdopt', ['f', 't', 'd'], 'tavsync_adopt', { from: 'f', to: 't', ds: 'd' }],
  [
    'tavsyncGh',
    ['r', 'd', 'o', 'p', 'b', 's'],
    'tavsync_gh',
    { root: 'r', ds: 'd', owner: 'o', repo: 'p', branch: 'b', dir: 's' },
  ],
  ['relayCheck', ['r', 'd', 'u'], 'relay_check', { root: 'r', ds: 'd', url: 'u' }],
  ['relayRound', ['r', 'd', 'u'], 'relay_round', { root: 'r', ds: 'd', url: 'u' }],
  ['relayStreamStart', ['r', 'd', 'u'], 'relay_stream_start', { root: 'r', ds: 'd', url: 'u' }],
  ['relayStreamStop', [], 'relay_stream_stop', {}],
  ['ghRepoInfo', ['o', 'p'], 'gh_repo_info', { owner: 'o', repo: 'p' }],
  ['ghGetFile', ['o', 'p', 'b', 'f'], 'gh_get_file', { owner: 'o', repo: 'p', branch: 'b', path: 'f' }],
  [
    'ghPutFile',
    ['o', 'p', 'b', 'f', 't', 's', 'm'],
    'gh_put_file',
    { owner: 'o', repo: 'p', branch: 'b', path: 'f', text: 't', sha: 's', message: 'm' },
  ],
];

describe('commandApi inside the application', () => {
  // Which wrappers exist and which keys each sends is held against the native table in
  // commandSurface.test.ts; this table checks the defaults and the order of positional arguments.
  it.each(table)('%s(%j) sends %s with its keys and defaults', async (wrapper, args, command, sent) => {
    await (commandApi as unknown as Api)[wrapper](...args);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].name).toBe(command);
    // toStrictEqual: a member that is present but undefined would fail here
    expect(fake.calls[0].args).toStrictEqual(sent);
  });

  it('passes a command error through as the plain text', async () => {
    fake.bridge.invoke.mockRejectedValueOnce('bad store name: ../x');
    await expect(commandApi.storeRead('../x')).rejects.toBe('bad store name: ../x');
  });

  it('keeps callCommand arguments as given, without undefined members', async () => {
    await callCommand('yt_search', { query: 'x', pageToken: undefined });
    expect(fake.calls[0].args).toStrictEqual({ query: 'x' });
  });
});

describe('albumArt', () => {
  const created: Blob[] = [];
  beforeEach(() => {
    created.length = 0;
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return `blob:kvl/${created.length}`;
    });
  });

  it.each([
    ['empty bytes', new Uint8Array(0), '', 0],
    ['one byte', new Uint8Array([7]), 'blob:kvl/1', 1],
    ['an array of byte values', [1, 2, 3], 'blob:kvl/1', 3],
    ['an array buffer', new Uint8Array([1, 2]).buffer, 'blob:kvl/1', 2],
    ['an empty array', [], '', 0],
  ])('turns %s into %j', async (_label, bytes, url, size) => {
    fake.answerWith(bytes);
    await expect(commandApi.albumArt('a', 't', 600, [])).resolves.toBe(url);
    expect(created.map((b) => b.size)).toEqual(size ? [size] : []);
  });

  it('returns a text answer unchanged', async () => {
    fake.answerWith('/favicon.svg');
    await expect(commandApi.albumArt('a', 't', 600, [])).resolves.toBe('/favicon.svg');
    expect(created).toEqual([]);
  });
});

describe('aiChatStream', () => {
  it('numbers streams one apart and sends the channel with the arguments', async () => {
    fake.answerWith('whole answer');
    const events: unknown[] = [];
    const first = commandApi.aiChatStream('u', 'k', 'm', 'p', (e) => events.push(e));
    const second = commandApi.aiChatStream('u', 'k', 'm', 'p2', () => {}, [{ role: 'user', content: 'q' }]);
    expect(second.id - first.id).toBe(1);
    await expect(first.done).resolves.toBe('whole answer');

    const sent = fake.calls[0].args;
    expect(Object.keys(sent)).toEqual(['id', 'baseUrl', 'keyAccount', 'model', 'prompt', 'history', 'onEvent']);
    expect(sent).toMatchObject({ id: first.id, baseUrl: 'u', keyAccount: 'k', model: 'm', prompt: 'p', history: [] });
    expect(JSON.parse(JSON.stringify(sent.onEvent))).toHaveProperty('__kvlChannel');
    expect(fake.calls[1].args.history).toEqual([{ role: 'user', content: 'q' }]);

    const channel = fake.channels.at(-2)!;
    channel.onMessage({ kind: 'delta', text: 'hi' });
    expect(events).toEqual([{ kind: 'delta', text: 'hi' }]);
  });
});

describe('shell companions', () => {
  afterEach(() => vi.restoreAllMocks());

  it('open links and copy text through the shell operations', async () => {
    const open = vi.spyOn(window, 'open');
    await openExternal('https://example.com/a');
    await copyText('가사');
    expect(fake.shells).toEqual([
      { op: 'open_url', args: { url: 'https://example.com/a' } },
      { op: 'clipboard_write_text', args: { text: '가사' } },
    ]);
    expect(open).not.toHaveBeenCalled();
  });

  it('ask for dialogs and the window title through the shell operations', async () => {
    const filters = [{ name: 'Library', extensions: ['jsonl'] }];
    await chooseOpenPath({ title: '가져오기', filters, multiple: false });
    await chooseSavePath({ title: '내보내기', defaultPath: 'kinvale.jsonl', filters });
    await setNativeWindowTitle('노래 — Kinvale');
    expect(fake.shells).toEqual([
      { op: 'dialog_open', args: { title: '가져오기', filters, multiple: false } },
      { op: 'dialog_save', args: { title: '내보내기', defaultPath: 'kinvale.jsonl', filters } },
      { op: 'window_set_title', args: { title: '노래 — Kinvale' } },
    ]);
  });

  it('follow native events through the bridge', () => {
    const handler = () => {};
    onNativeEvent('opened-urls', handler);
    expect(fake.bridge.listen).toHaveBeenCalledWith('opened-urls', handler);
  });

  it('let a failure of the opener through', async () => {
    fake.bridge.shell.mockRejectedValueOnce('open_url only opens http, https, mailto and tel');
    await expect(openExternal('file:///etc/passwd')).rejects.toBe('open_url only opens http, https, mailto and tel');
  });
});
