// The library actions of the now-playing side: a song saved as a clip, the queue saved as a
// folder. Links are always built from the video id, never taken from a stored address.
import { layoutState } from '../shell/layout.svelte';
import { watchUrl } from '../shell/text';
import { flattenItems, type LibraryRow } from '../library/tree';
import { folderPicker, libraryStore } from '../library/libraryStore.svelte';
import type { QueueTrack } from './playerStore.svelte';

export interface ClipSource {
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
}

export function addClip(folder: string | null, t: ClipSource): string {
  return libraryStore.addItem(folder, {
    kind: 'clip',
    videoId: t.videoId,
    name: t.title,
    url: watchUrl(t.videoId),
    author: t.channel,
    thumb: t.thumb,
    addedAt: Date.now(),
  });
}

/** The first library clip of a video, in tree order. */
export function clipOf(videoId: string): LibraryRow | null {
  if (!videoId) return null;
  return flattenItems(libraryStore.nodes).find((r) => r.node.kind === 'clip' && r.node.videoId === videoId) ?? null;
}

const folderId = (chosen: string) => (chosen === '@all' ? null : chosen);

/** Asks for a folder and saves the song there; false when cancelled. */
export async function saveClipAsked(title: string, t: ClipSource): Promise<boolean> {
  const chosen = await folderPicker(title);
  if (!chosen) return false;
  addClip(folderId(chosen), t);
  return true;
}

/** Each video once, in play order. */
export function uniqueByVideo(entries: readonly QueueTrack[]): QueueTrack[] {
  const seen = new Set<string>();
  return entries.filter((e) => !seen.has(e.videoId) && !!seen.add(e.videoId));
}

export async function saveQueueAsFolder(entries: readonly QueueTrack[], queueTitle: string): Promise<void> {
  const chosen = await folderPicker('대기열을 새 폴더로 저장할 위치');
  if (!chosen) return;
  const stamp = new Date().toLocaleString('ko-KR');
  const name = await layoutState.ask('새 폴더 이름', `${queueTitle || '대기열'} — ${stamp}`);
  if (!name || !name.trim()) return;
  const folder = libraryStore.addFolder(folderId(chosen), name.trim());
  if (!folder) {
    layoutState.toast('폴더가 너무 깊습니다', 'error');
    return;
  }
  const clips = uniqueByVideo(entries);
  for (const e of clips) addClip(folder, e);
  layoutState.toast(`${clips.length}곡을 「${name.trim()}」에 저장했습니다`, 'ok');
}
