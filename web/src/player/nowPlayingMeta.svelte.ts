// What the now-playing side shows and asks about for the current queue entry: the video's
// metadata, its chapters and the chapter playing now, the song identity and the keys derived
// from it, the display title and the album art.
import { untrack } from 'svelte';
import { commandApi, type VideoMeta } from '../shell/commandApi';
import { setWindowTitle } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { thumbnailUrl } from '../shell/text';
import { playerStore } from './playerStore.svelte';
import {
  chapterAt,
  identifySong,
  parseChapters,
  stripNoise,
  stripVideoWords,
  type Chapter,
  type SongIdentity,
} from './songIdentity';

/** The edge asked of the art services. */
export const ART_SIZE = 1000;

class NowPlayingMeta {
  /** Answers gathered during the run, by video id. */
  metas = $state<Record<string, VideoMeta>>({});
  /** The picture shown for the song: the video's thumbnail, then the album art found. */
  art = $state('');
  /** The song key the art was last loaded for. */
  artFor = $state('');

  private running = new Set<string>();
  // The video the art was last loaded for: with an empty song key the art is the video's own.
  private artVideo = '';
  private stop: (() => void) | null = null;

  private track = $derived(playerStore.current);

  /** The current track's metadata. An answer that arrives after the track changed is kept under
   *  its own video and not shown for the new one. */
  get meta(): VideoMeta | null {
    const id = this.track?.videoId;
    return id ? (this.metas[id] ?? null) : null;
  }

  readonly chapters: Chapter[] = $derived(parseChapters(this.meta?.description ?? ''));

  /** The same object for as long as the chapter plays, so time ticks reach nothing below. */
  readonly chapter: Chapter | null = $derived(chapterAt(this.chapters, playerStore.time));

  readonly song: SongIdentity = $derived.by(() => {
    const track = this.track;
    if (!track) return { artist: '', title: '' };
    const meta = this.meta;
    const context = [playerStore.title, track.src?.name ?? '', ...(track.src?.path ?? [])].join('\n');
    return identifySong(
      meta?.title || track.title,
      meta?.channel || track.channel,
      meta?.description ?? '',
      this.chapter,
      context,
    );
  });

  /** The cleaned identity that goes to lyrics and art services. */
  readonly query: SongIdentity = $derived({
    artist: stripNoise(this.song.artist),
    title: stripNoise(this.song.title),
  });

  readonly core: SongIdentity = $derived({
    artist: this.query.artist,
    title: stripVideoWords(this.query.title) || this.query.title,
  });

  /** Keys lyrics, AI threads and facts; stored in their caches, so its form must not drift. */
  readonly songKey: string = $derived(
    this.query.title ? `${this.query.artist.toLowerCase()}|${this.query.title.toLowerCase()}` : '',
  );

  /** Keys AI answers: the video and the chapter's index. */
  readonly trackId: string = $derived.by(() => {
    const track = this.track;
    if (!track) return '';
    const chapter = this.chapter;
    return `${track.videoId}#${chapter ? this.chapters.indexOf(chapter) : ''}`;
  });

  readonly display: string = $derived.by(() => {
    if (!this.track) return '';
    const { artist, title } = this.song;
    if (!title) return this.track.title;
    return artist ? `${artist} — ${title}` : title;
  });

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

  /** Shows the thumbnail, then the album art once found, unless the song changed meanwhile. */
  async loadArt(key: string, artist: string, title: string, thumbnail: string): Promise<void> {
    this.artFor = key;
    this.setArt(thumbnail);
    if (!title) return;
    let url = '';
    try {
      url = await commandApi.albumArt(artist, title, ART_SIZE, settingsStore.s.coverOrder);
    } catch {
      return; // the thumbnail stays
    }
    if (url && this.artFor === key) this.setArt(url);
    else if (url.startsWith('blob:')) URL.revokeObjectURL(url);
  }

  /** Starts following the current track. */
  init(): void {
    this.stop ??= $effect.root(() => {
      $effect(() => {
        const id = this.track?.videoId ?? '';
        untrack(() => void this.ensureMeta(id));
      });
      $effect(() => {
        const key = this.songKey;
        const track = this.track;
        if (!track) return;
        untrack(() => {
          if (key === this.artFor && (key || track.videoId === this.artVideo)) return;
          this.artVideo = track.videoId;
          void this.loadArt(key, this.query.artist, this.query.title, thumbnailUrl(track.videoId, 'hq'));
        });
      });
      $effect(() => {
        const title = this.track ? this.display : '';
        untrack(() => setWindowTitle(title));
      });
    });
  }

  // At most one picture object URL stays alive.
  private setArt(url: string): void {
    if (this.art.startsWith('blob:') && this.art !== url) URL.revokeObjectURL(this.art);
    this.art = url;
  }
}

export const nowPlayingMeta = new NowPlayingMeta();
