// The command layer for the library's tests: named store files in memory, YouTube answers
// from tables, failures on demand. Tests replace the real module with this one:
//   vi.mock('../shell/commandApi', () => import('./testApi'));

import type { PlaylistMeta, VideoMeta, VideoPage } from '../shell/commandTypes';

export const files = new Map<string, string>();
/** Store names whose read fails (as with a file that is not UTF-8). */
export const unreadable = new Set<string>();
/** Store names whose write fails. */
export const unwritable = new Set<string>();
export const writes: { name: string; text: string }[] = [];
export const calls: { name: string; args: unknown[] }[] = [];
export const videoMeta = new Map<string, VideoMeta | Error>();
export const playlistMeta = new Map<string, PlaylistMeta | Error>();
export const playlistItems = new Map<string, VideoPage | Error>();
export const clipboard: string[] = [];
export const opened: string[] = [];

export function resetApi(): void {
  files.clear();
  unreadable.clear();
  unwritable.clear();
  writes.length = 0;
  calls.length = 0;
  videoMeta.clear();
  playlistMeta.clear();
  playlistItems.clear();
  clipboard.length = 0;
  opened.length = 0;
}

function answer<T>(table: Map<string, T | Error>, key: string, what: string): Promise<T> {
  const v = table.get(key);
  if (v === undefined) return Promise.reject(`${what}: no answer for ${key}`);
  if (v instanceof Error) return Promise.reject(v.message);
  return Promise.resolve(v);
}

export const inApp = false;

export async function callCommand(): Promise<never> {
  throw new Error('not used by the library');
}

// Outside the application: no native events and no file dialogs.
export function onNativeEvent(): () => void {
  return () => {};
}

export async function chooseOpenPath(): Promise<unknown> {
  return undefined;
}

export async function chooseSavePath(): Promise<unknown> {
  return undefined;
}

export async function setNativeWindowTitle(): Promise<void> {}

export async function copyText(text: string): Promise<void> {
  clipboard.push(text);
}

export async function openExternal(url: string): Promise<void> {
  opened.push(url);
}

export const commandApi = {
  storeRead: async (name: string): Promise<string | null> => {
    calls.push({ name: 'storeRead', args: [name] });
    if (unreadable.has(name)) throw `${name}: stream did not contain valid UTF-8 (os error 0)`;
    return files.get(name) ?? null;
  },
  storeWrite: async (name: string, text: string): Promise<null> => {
    calls.push({ name: 'storeWrite', args: [name] });
    if (unwritable.has(name)) throw `${name}: Permission denied (os error 13)`;
    files.set(name, text);
    writes.push({ name, text });
    return null;
  },
  fileRead: async (path: string): Promise<string> => {
    const t = files.get(`file:${path}`);
    if (t === undefined) throw `${path}: No such file or directory (os error 2)`;
    return t;
  },
  fileWrite: async (path: string, text: string): Promise<null> => {
    files.set(`file:${path}`, text);
    return null;
  },
  ytVideoMeta: (videoId: string) => {
    calls.push({ name: 'ytVideoMeta', args: [videoId] });
    return answer(videoMeta, videoId, 'yt_video_meta');
  },
  ytPlaylistMeta: (listId: string) => {
    calls.push({ name: 'ytPlaylistMeta', args: [listId] });
    return answer(playlistMeta, listId, 'yt_playlist_meta');
  },
  ytPlaylistItems: (listId: string) => {
    calls.push({ name: 'ytPlaylistItems', args: [listId] });
    return answer(playlistItems, listId, 'yt_playlist_items');
  },
};
