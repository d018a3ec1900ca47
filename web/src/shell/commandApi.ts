// The interface's one door to native code. Inside the application every call goes over the
// shell's script bridge; in a plain browser (development) a mock module answers instead, loaded
// on the first call so it never weighs on the desktop build's start.

import { bridge, inApp } from './bridge';
import type {
  AlbumInfo,
  ChatStream,
  ChatStreamEvent,
  ChatTurn,
  CommentPage,
  DatasetRead,
  FactsResult,
  FileStat,
  GatewayStatus,
  HubSyncResult,
  KnowledgeResult,
  LyricsCandidate,
  LyricsResult,
  OpIn,
  PlaylistMeta,
  PlaylistPage,
  RelayRoundResult,
  RemoteFile,
  RepoInfo,
  SecretStatus,
  VideoMeta,
  VideoPage,
} from './commandTypes';

export { inApp };
export type * from './commandTypes';

type Args = Record<string, unknown>;
type DevMock = typeof import('./devMock');

let mockModule: Promise<DevMock> | undefined;

function devMock(): Promise<DevMock> {
  mockModule ??= import('./devMock');
  return mockModule;
}

// A member left undefined by a wrapper is an argument the caller did not give: the native side
// must see it absent, and tests must see the same object the bridge would send.
function present(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

/** Runs one native command. Rejects with the command's error text (a plain string). */
export async function callCommand<T = unknown>(name: string, args: Args = {}): Promise<T> {
  if (inApp && bridge) return (await bridge.invoke(name, present(args))) as T;
  const mock = await devMock();
  return (await mock.mockInvoke(name, present(args))) as T;
}

/** Opens a link with the system's browser (a new tab outside the application). */
export async function openExternal(url: string): Promise<void> {
  if (inApp && bridge) {
    await bridge.shell('open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener');
}

/** Follows a named event of the native side; returns the unsubscribe. Outside the application: none. */
export function onNativeEvent(event: string, handler: (payload: unknown) => void): () => void {
  if (inApp && bridge) return bridge.listen(event, handler);
  return () => {};
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The system's open dialog, titled `title`; the chosen path or paths, null when cancelled or outside the application. */
export async function chooseOpenPath(options: { title: string; filters: FileFilter[]; multiple: boolean }): Promise<unknown> {
  if (inApp && bridge) return bridge.shell('dialog_open', options);
  return undefined;
}

/** The system's save dialog, titled `title`; the chosen path, null when cancelled or outside the application. */
export async function chooseSavePath(options: { title: string; defaultPath: string; filters: FileFilter[] }): Promise<unknown> {
  if (inApp && bridge) return bridge.shell('dialog_save', options);
  return undefined;
}

/** Sets the window's title bar text (the page's own title is the caller's). */
export async function setNativeWindowTitle(title: string): Promise<void> {
  if (inApp && bridge) await bridge.shell('window_set_title', { title });
}

/** Tells the window, once told it is closing, that what the page held is written. */
export async function windowCloseReady(): Promise<void> {
  if (inApp && bridge) await bridge.shell('window_close_ready', {});
}

/** Lets the window manager move the window while the primary button is down. */
export async function startWindowDrag(): Promise<void> {
  if (inApp && bridge) await bridge.shell('window_start_dragging', {});
}

/** Puts a text on the system clipboard. Callers show their own toast afterwards. */
export async function copyText(text: string): Promise<void> {
  if (inApp && bridge) {
    await bridge.shell('clipboard_write_text', { text });
    return;
  }
  await navigator.clipboard.writeText(text);
}

/** The clipboard's text: the shell's read, else the browser's; null when neither answers. */
export async function readClipboardText(): Promise<string | null> {
  if (inApp && bridge) {
    try {
      const text = await bridge.shell('clipboard_read_text', {});
      if (typeof text === 'string') return text;
    } catch {
      // fall through to the browser's read
    }
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}

// Unique while the page runs and unlikely to repeat after a restart.
let chatStreamCounter = Date.now() % 1_000_000_000;

function artToUrl(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  let source: ArrayLike<number>;
  if (answer instanceof Uint8Array) source = answer;
  else if (answer instanceof ArrayBuffer) source = new Uint8Array(answer);
  else if (Array.isArray(answer)) source = answer as number[];
  else return '';
  const bytes = Uint8Array.from(source);
  if (bytes.length === 0) return '';
  return URL.createObjectURL(new Blob([bytes]));
}

function aiChatStream(
  baseUrl: string,
  keyAccount: string,
  model: string,
  prompt: string,
  onEvent: (event: ChatStreamEvent) => void,
  history: ChatTurn[] = [],
): ChatStream {
  chatStreamCounter += 1;
  const id = chatStreamCounter;
  if (!inApp || !bridge) {
    const done = devMock().then((mock) => mock.mockChatStream(model, prompt, onEvent, history));
    return { id, done };
  }
  const channel = bridge.channel((message) => onEvent(message as ChatStreamEvent));
  const done = bridge.invoke('ai_chat_stream', {
    id,
    baseUrl,
    keyAccount,
    model,
    prompt,
    history,
    onEvent: channel,
  }) as Promise<string>;
  return { id, done };
}

export const commandApi = {
  platform: () => callCommand<string>('app_platform'),
  keepAwake: (on: boolean) => callCommand<boolean>('keep_awake', { on }),
  playerPort: () => callCommand<number>('player_port'),
  ytSearch: (query: string, pageToken = '') => callCommand<VideoPage>('yt_search', { query, pageToken }),
  ytVideoMeta: (videoId: string) => callCommand<VideoMeta>('yt_video_meta', { videoId }),
  ytComments: (videoId: string, pageToken = '', sort = 0) =>
    callCommand<CommentPage>('yt_comments', { videoId, pageToken, sort }),
  ytCommentReplies: (token: string, pageToken = '') =>
    callCommand<CommentPage>('yt_comment_replies', { token, pageToken }),
  ytPlaylistItems: (listId: string, pageToken = '') =>
    callCommand<VideoPage>('yt_playlist_items', { listId, pageToken }),
  ytSearchPlaylists: (query: string, pageToken = '') =>
    callCommand<PlaylistPage>('yt_search_playlists', { query, pageToken }),
  ytPlaylistMeta: (listId: string) => callCommand<PlaylistMeta>('yt_playlist_meta', { listId }),
  fetchLyrics: (artist: string, title: string, site: string) =>
    callCommand<LyricsResult>('fetch_lyrics', { artist, title, site }),
  fetchSyncedLyrics: (artist: string, title: string) =>
    callCommand<LyricsResult>('fetch_synced_lyrics', { artist, title }),
  searchLyrics: (artist: string, title: string) =>
    callCommand<LyricsCandidate[]>('search_lyrics', { artist, title }),
  /** An object URL ("blob:") the caller revokes, a plain URL from the mock, or "" for no art. */
  albumArt: async (artist: string, title: string, size: number, order: string[]) =>
    artToUrl(await callCommand<unknown>('album_art', { artist, title, size, order })),
  albumArtUrls: (artist: string, title: string, size: number, max: number) =>
    callCommand<string[]>('album_art_urls', { artist, title, size, max }),
  songFacts: (artist: string, title: string, provider: string) =>
    callCommand<FactsResult>('fetch_song_facts', { artist, title, provider }),
  knowledge: (query: string, provider: string, kind?: string | null, must?: string | null) =>
    callCommand<KnowledgeResult>('fetch_knowledge', { query, provider, kind, must }),
  trackAlbum: (artist: string, title: string) => callCommand<AlbumInfo | null>('track_album', { artist, title }),
  translate: (text: string, provider: string, region?: string | null, instanceUrl?: string | null) =>
    callCommand<string>('translate_text', { text, provider, region, instanceUrl }),
  aiChatStream,
  aiCancel: (id: number) => callCommand<null>('ai_cancel', { id }),
  aiChatOnce: (baseUrl: string, keyAccount: string, model: string, prompt: string) =>
    callCommand<string>('ai_chat_once', { baseUrl, keyAccount, model, prompt }),
  aiListModels: (baseUrl: string, keyAccount: string) =>
    callCommand<string[]>('ai_list_models', { baseUrl, keyAccount }),
  flaStatus: (savedBase: string) => callCommand<GatewayStatus>('fla_status', { savedBase }),
  // Both keys always travel, as null when not given.
  flaConnect: (base?: string | null, key?: string | null) =>
    callCommand<string>('fla_connect', { base: base ?? null, key: key ?? null }),
  flaInstall: () => callCommand<null>('fla_install'),
  flaImport: () => callCommand<string[]>('fla_import'),
  secretSave: (account: string, key: string) => callCommand<null>('secret_save', { account, key }),
  secretClear: (account: string) => callCommand<null>('secret_clear', { account }),
  secretsStatus: (accounts: string[]) => callCommand<SecretStatus[]>('secrets_status', { accounts }),
  storeRead: (name: string) => callCommand<string | null>('store_read', { name }),
  storeWrite: (name: string, text: string) => callCommand<null>('store_write', { name, text }),
  storeDelete: (name: string) => callCommand<null>('store_delete', { name }),
  resolveLibraryPath: (raw: string) => callCommand<string>('resolve_library_path', { raw }),
  fileStat: (path: string) => callCommand<FileStat>('file_stat', { path }),
  fileRead: (path: string) => callCommand<string>('file_read', { path }),
  fileWrite: (path: string, text: string) => callCommand<null>('file_write', { path, text }),
  bwdSettings: () => callCommand<string | null>('bwd_settings'),
  /** Links handed to the program since the last call. */
  takeOpened: () => callCommand<unknown>('take_opened'),
  tavsyncRead: (root: string, ds: string) => callCommand<DatasetRead>('tavsync_read', { root, ds }),
  tavsyncWrite: (root: string, ds: string, ops: OpIn[]) => callCommand<number>('tavsync_write', { root, ds, ops }),
  tavsyncSig: (root: string, ds: string) => callCommand<string>('tavsync_sig', { root, ds }),
  tavsyncAdopt: (from: string, to: string, ds: string) => callCommand<number>('tavsync_adopt', { from, to, ds }),
  tavsyncGh: (root: string, ds: string, owner: string, repo: string, branch: string, dir: string) =>
    callCommand<HubSyncResult>('tavsync_gh', { root, ds, owner, repo, branch, dir }),
  relayCheck: (root: string, ds: string, url: string) => callCommand<string>('relay_check', { root, ds, url }),
  relayRound: (root: string, ds: string, url: string) =>
    callCommand<RelayRoundResult>('relay_round', { root, ds, url }),
  relayStreamStart: (root: string, ds: string, url: string) =>
    callCommand<null>('relay_stream_start', { root, ds, url }),
  relayStreamStop: () => callCommand<null>('relay_stream_stop'),
  ghRepoInfo: (owner: string, repo: string) => callCommand<RepoInfo>('gh_repo_info', { owner, repo }),
  ghGetFile: (owner: string, repo: string, branch: string, path: string) =>
    callCommand<RemoteFile>('gh_get_file', { owner, repo, branch, path }),
  ghPutFile: (owner: string, repo: string, branch: string, path: string, text: string, sha: string, message: string) =>
    callCommand<string>('gh_put_file', { owner, repo, branch, path, text, sha, message }),
};

export type CommandApi = typeof commandApi;
