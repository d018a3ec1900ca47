// Stand-in for the now-playing metadata until it lands: only the video metadata of the current
// track (for the description card of the comments tab); no song identity, chapters or art yet.
import { untrack } from 'svelte';
import { commandApi, type VideoMeta } from '../shell/commandApi';
import { playerStore } from './playerStore.svelte';

export interface Chapter {
  start: number;
  title: string;
}

class NowPlayingMeta {
  songKey = $state('');
  // Filled by the song identity; the stand-in knows no chapters, song or art.
  chapters = $state<Chapter[]>([]);
  chapter = $state<Chapter | null>(null);
  song = $state({ artist: '', title: '' });
  query = $state({ artist: '', title: '' });
  art = $state('');
  /** Answers gathered during the run, by video id. */
  metas = $state<Record<string, VideoMeta>>({});

  private running = new Set<string>();
  private stop: (() => void) | null = null;

  /** The current track's metadata. An answer that arrives after the track changed is kept under
   *  its own video and not shown for the new one. */
  get meta(): VideoMeta | null {
    const id = playerStore.current?.videoId;
    return id ? (this.metas[id] ?? null) : null;
  }

  /** Fetches a video's metadata once; a failure is dropped, so a later call may try again. */
  async ensureMeta(videoId: string): Promise<void> {
    if (!videoId || videoId in this.metas || this.running.has(videoId)) return;
    this.running.add(videoId);
    try {
      const meta = await commandApi.ytVideoMeta(videoId);
      this.metas = { ...this.metas, [videoId]: meta };
    } catch {
      // Silent: the views keep the track's own title and channel.
    } finally {
      this.running.delete(videoId);
    }
  }

  /** Starts following the current track. */
  init(): void {
    this.stop ??= $effect.root(() => {
      $effect(() => {
        const id = playerStore.current?.videoId ?? '';
        untrack(() => void this.ensureMeta(id));
      });
    });
  }
}

export const nowPlayingMeta = new NowPlayingMeta();
