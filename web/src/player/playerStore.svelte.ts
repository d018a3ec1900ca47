// Stand-in for the player store until the player lands. It keeps the play queue and its current
// entry, so the now-playing side follows what the user picked, but nothing plays: there is no
// player page yet, so `wantPlay` and `playing` stay false and the queue is not saved.
import { commandApi, type VideoItem } from '../shell/commandApi';
import { settingsStore } from '../shell/settings.svelte';
import { newId, thumbnailUrl } from '../shell/text';
import { libraryStore } from '../library/libraryStore.svelte';

export interface TrackSource {
  kind: 'playlist' | 'clip' | 'related' | 'search';
  name: string;
  listId?: string;
  libId?: string;
  path?: string[];
}

export interface QueueTrack {
  key: string;
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
  src: TrackSource;
}

export interface LoadOptions {
  title?: string;
  shuffle?: boolean;
  autoplay?: boolean;
}

export interface PlaylistOptions {
  start?: number;
  shuffle?: boolean;
  libId?: string;
}

export interface LoadProgress {
  done: number;
  total: number;
  tracks: number;
}

/** Pages read after the first when a playlist is queued. */
export const MORE_PLAYLIST_PAGES = 40;

export function trackFromVideo(video: VideoItem, src: TrackSource): QueueTrack {
  return {
    key: newId(),
    videoId: video.videoId,
    title: video.title,
    channel: video.channel,
    thumb: video.thumb || thumbnailUrl(video.videoId),
    src,
  };
}

/** A uniform Fisher–Yates shuffle of a copy. */
export function shuffled<T>(list: readonly T[]): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

class PlayerStore {
  tracks = $state<QueueTrack[]>([]);
  order = $state<number[]>([]);
  pos = $state(-1);
  queued = $state(0);
  title = $state('');
  progress = $state<LoadProgress | null>(null);
  playing = $state(false);
  wantPlay = $state(false);
  time = $state(0);
  duration = $state(0);
  buffering = $state(false);
  error = $state<number | null>(null);
  excluded = $state<string[]>([]);

  // Raised by every new load and by cancelling: a playlist still paging in stops at its next step.
  private generation = 0;

  get current(): QueueTrack | null {
    return this.pos >= 0 && this.pos < this.order.length ? (this.tracks[this.order[this.pos]] ?? null) : null;
  }

  get hasNext(): boolean {
    return this.pos + 1 < this.order.length || settingsStore.s.repeat === 'all';
  }

  get hasPrev(): boolean {
    return this.pos > 0;
  }

  load(tracks: QueueTrack[], start = 0, options: LoadOptions = {}): void {
    this.generation++;
    this.progress = null;
    this.replace(tracks, start, options);
  }

  append(tracks: QueueTrack[]): void {
    if (tracks.length === 0) return;
    if (this.tracks.length === 0) {
      // Not a new load: a playlist that is paging in goes on.
      this.replace(tracks, 0, { title: this.title });
      return;
    }
    const first = this.tracks.length;
    this.tracks.push(...tracks);
    const added = tracks.map((_, i) => first + i);
    if (settingsStore.s.shuffle) {
      const kept = this.order.slice(0, this.pos + this.queued + 1);
      this.order = [...kept, ...shuffled([...this.order.slice(kept.length), ...added])];
    } else {
      this.order.push(...added);
    }
  }

  playNext(track: QueueTrack): void {
    const copy = { ...track, key: newId() };
    if (this.pos < 0) {
      this.load([copy], 0);
      return;
    }
    this.tracks.push(copy);
    this.order.splice(this.pos + 1 + this.queued, 0, this.tracks.length - 1);
    this.queued++;
  }

  async playPlaylist(listId: string, name: string, options: PlaylistOptions = {}): Promise<void> {
    const generation = ++this.generation;
    const src: TrackSource = { kind: 'playlist', name, listId };
    if (options.libId !== undefined) {
      src.libId = options.libId;
      src.path = libraryStore.locate(options.libId);
    }
    let page = await commandApi.ytPlaylistItems(listId, '');
    if (generation !== this.generation) return;
    const tracks = page.items.map((v) => trackFromVideo(v, src));
    if (tracks.length === 0) throw new Error('재생목록에 재생할 영상이 없습니다');
    this.progress = null;
    this.replace(tracks, options.start ?? 0, { title: name || page.title || '', shuffle: options.shuffle });
    for (let more = 0; more < MORE_PLAYLIST_PAGES && page.nextPageToken; more++) {
      page = await commandApi.ytPlaylistItems(listId, page.nextPageToken);
      if (generation !== this.generation) return;
      this.append(page.items.map((v) => trackFromVideo(v, src)));
    }
  }

  cancelLoading(): void {
    this.generation++;
    this.progress = null;
  }

  seek(t: number): void {
    const d = this.duration;
    this.time = Math.max(0, d > 0 ? Math.min(t, d - 0.5) : t);
  }

  /** The queue is not kept across runs until the player lands. */
  async restore(): Promise<void> {}
  togglePlay(): void {}
  prev(): void {}
  next(): void {}
  seekBy(_seconds: number): void {}
  volumeBy(_delta: number): void {}
  // Transport and queue edits of the real store; stand-ins move nothing that plays.
  toggle(): void {}
  stop(): void {}
  setVolume(v: number): void {
    settingsStore.s.volume = clamp(Math.round(v), 0, 100);
  }
  jump(_index: number, _autoplay = true): void {}
  removeAt(_index: number): void {}
  moveTo(_from: number, _to: number): void {}
  toggleShuffle(): void {}
  reshuffle(): void {}
  cycleRepeat(): void {}
  toggleExclude(_key: string): void {}

  private replace(tracks: QueueTrack[], start: number, options: LoadOptions): void {
    const n = tracks.length;
    this.tracks = [...tracks];
    const shuffle = options.shuffle ?? settingsStore.s.shuffle;
    if (options.shuffle !== undefined) settingsStore.s.shuffle = options.shuffle;
    const s = n ? clamp(Number.isFinite(start) ? Math.trunc(start) : 0, 0, n - 1) : -1;
    const all = Array.from({ length: n }, (_, i) => i);
    if (n && shuffle) {
      this.order = [s, ...shuffled(all.filter((i) => i !== s))];
      this.pos = 0;
    } else {
      this.order = all;
      this.pos = s;
    }
    this.queued = 0;
    this.title = options.title ?? '';
    this.time = 0;
    this.duration = 0;
  }
}

export const playerStore = new PlayerStore();

/** The source's libId, else listId, else name; "" without a source. */
export function sourceKey(src: TrackSource | null | undefined): string {
  if (!src) return '';
  return src.libId ?? src.listId ?? src.name ?? '';
}

export function embedErrorText(code: number): string {
  if (code === 101 || code === 150) return '영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다';
  if (code === 100) return '영상을 찾을 수 없습니다(삭제 또는 비공개)';
  if (code === 2) return '잘못된 영상 ID입니다';
  if (code === 5) return '이 기기에서 재생할 수 없는 영상입니다';
  return `재생 오류 (${code})`;
}
