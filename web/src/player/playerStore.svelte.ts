// The one player: the play queue, the playback state the player page reports, and the commands
// that drive that page by window messages. The page is loaded once (PlayerFrameHost); tracks
// change by a load message, never by reloading it. The rules that push a stalled playback on
// are in stallGuard.ts, the diagnostic logs in playDiag.ts.
import { commandApi, type VideoItem } from '../shell/commandApi';
import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { newId, thumbnailUrl } from '../shell/text';
import { libraryStore } from '../library/libraryStore.svelte';
import type { LibraryRow } from '../library/tree';
import { PlayDiag } from './playDiag';
import { StallGuard, type GuardedPlayer } from './stallGuard';
import { parseQueueState, resumeAt, shuffled, sourceKey, type QueueState, type QueueTrack, type TrackSource } from './queueState';

export { embedErrorText, resumeAt, shuffled, sourceKey } from './queueState';
export type { QueueState, QueueTrack, TrackSource } from './queueState';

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

/** A message to or from the player page; `tt` names it. */
export type PlayerMessage = { tt: string } & Record<string, unknown>;

export type MediaCommand = 'play' | 'pause' | 'toggle' | 'next' | 'prev' | 'seek';

/** Pages read after the first when a playlist is queued. */
export const MORE_PLAYLIST_PAGES = 40;
/** Pages read after the first of each playlist of a library selection. */
export const MORE_ITEM_PAGES = 10;
const PLAYLISTS_AT_ONCE = 6;

export const QUEUE_FILE = 'queue.json';
const SAVE_DELAY_MS = 300;
const SAVE_WHILE_PLAYING_MS = 10_000;
export const SKIP_DELAY_MS = 2500;
export { GIVE_UP_MS, NUDGE_DELAYS, START_NUDGE_DELAYS, USER_PAUSE_MS, WATCHDOG_MS } from './stallGuard';

type Timer = ReturnType<typeof setTimeout>;

interface ShellHooks {
  KvlNative?: { nowPlaying?: (json: string) => unknown };
  __kvlOff?: boolean;
  __media?: (command: MediaCommand, value?: unknown) => void;
}

const hooks = (): ShellHooks => (typeof window !== 'undefined' ? (window as unknown as ShellHooks) : {});

export function isOffscreen(): boolean {
  return (typeof document !== 'undefined' && document.visibilityState === 'hidden') || hooks().__kvlOff === true;
}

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

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const hq = (thumb: string) => thumb.replace('mqdefault', 'hqdefault');

class PlayerStore {
  // Raw arrays: every change assigns a new one, so a time tick never walks a proxy of the queue.
  tracks = $state.raw<QueueTrack[]>([]);
  order = $state.raw<number[]>([]);
  pos = $state(-1);
  queued = $state(0);
  title = $state('');
  excluded = $state.raw<string[]>([]);
  progress = $state<LoadProgress | null>(null);
  ready = $state(false);
  playing = $state(false);
  buffering = $state(false);
  time = $state(0);
  duration = $state(0);
  error = $state<number | null>(null);
  wantPlay = $state(false);

  private frame: Window | null = null;
  private pendingLoad: PlayerMessage | null = null;
  // Raised by every new load and by cancelling: a playlist still paging in stops at its next step.
  private generation = 0;
  private skipTimer: Timer | null = null;
  private saveTimer: Timer | null = null;
  private lastSave = 0;

  private shouldPlay = false;
  private expectingChange = false;
  private mediaHandlers = false;
  private readonly log = new PlayDiag();
  private readonly guard = new StallGuard(this.guardedView(), this.log, isOffscreen);

  get current(): QueueTrack | null {
    return this.pos >= 0 && this.pos < this.order.length ? (this.tracks[this.order[this.pos]] ?? null) : null;
  }

  get hasNext(): boolean {
    return this.pos + 1 < this.order.length || settingsStore.s.repeat === 'all';
  }

  get hasPrev(): boolean {
    return this.pos > 0;
  }

  /** Whether the app wants the current track to play (the resilience rules act on it). */
  get wantsPlayback(): boolean {
    return this.shouldPlay;
  }

  // ---- page side ----

  /** The player page's address: the loopback server inside the program, else the page's own copy. */
  async playerUrl(): Promise<string> {
    const port = await commandApi.playerPort();
    return port > 0 ? `http://localhost:${port}/player` : '/player.html';
  }

  attach(win: Window | null): void {
    if (win) this.frame = win;
  }

  private post(message: PlayerMessage): void {
    try {
      this.frame?.postMessage(message, '*');
    } catch {
      // A frame that went away: nothing to tell.
    }
  }

  private sendLoad(message: PlayerMessage): void {
    this.expectingChange = true;
    if (this.ready) this.post(message);
    else this.pendingLoad = message;
  }

  onMessage(m: PlayerMessage): void {
    if (!m || typeof m !== 'object') return;
    if (m.tt === 'ready') {
      this.ready = true;
      this.post({ tt: 'vol', v: settingsStore.s.volume });
      const pending = this.pendingLoad;
      this.pendingLoad = null;
      if (pending) this.post(pending);
      return;
    }
    if (m.tt === 'diag') {
      this.log.report({ k: m.k, ms: m.ms, t: m.t, buf: m.buf, q: m.q }, this.current?.videoId, isOffscreen());
      return;
    }
    const cur = this.current;
    if (m.tt !== 'state' && m.tt !== 'time' && m.tt !== 'err') return;
    if (!cur || m.v !== cur.videoId) return;
    if (m.tt === 'time') {
      this.time = typeof m.t === 'number' ? m.t : 0;
      if (typeof m.d === 'number' && m.d !== 0) this.duration = m.d;
      if (Date.now() - this.lastSave > SAVE_WHILE_PLAYING_MS) this.scheduleSave();
    } else if (m.tt === 'state') {
      this.onState(typeof m.s === 'number' ? m.s : -1, m.buf, cur);
    } else {
      this.error = typeof m.code === 'number' ? m.code : -1;
      this.playing = false;
      if (settingsStore.s.skipBlocked && this.hasNext) {
        if (this.skipTimer) clearTimeout(this.skipTimer);
        const key = cur.key;
        this.skipTimer = setTimeout(() => {
          this.skipTimer = null;
          if (this.current?.key === key) this.next(true);
        }, SKIP_DELAY_MS);
      } else {
        this.shouldPlay = false;
        this.updateMedia();
      }
    }
  }

  private onState(s: number, buf: unknown, cur: QueueTrack): void {
    if (s === 3 || (s === 2 && !this.expectingChange)) this.log.report({ k: s === 3 ? 'buffering' : 'pause', t: this.time, buf }, this.current?.videoId, isOffscreen());
    if (s === 2 && this.playing && !this.expectingChange) this.guard.strayPause(cur);
    if (s === 1) {
      this.expectingChange = false;
      this.shouldPlay = true;
      this.guard.started(cur);
    }
    this.playing = s === 1;
    this.buffering = s === 3;
    if (s === 1) this.error = null;
    if (s === 0) {
      this.playing = false;
      this.next(true);
    }
    this.updateMedia();
  }

  // ---- playback commands ----

  play(): void {
    if (!this.current) return;
    this.wantPlay = true;
    this.shouldPlay = true;
    this.post({ tt: 'play' });
  }

  pause(): void {
    this.expectingChange = true;
    this.shouldPlay = false;
    this.guard.stand();
    this.post({ tt: 'pause' });
  }

  toggle(): void {
    if (this.playing) this.pause();
    else if (this.error === null) this.play();
    else this.start(true, 0);
  }

  stop(): void {
    this.expectingChange = true;
    this.shouldPlay = false;
    this.guard.stand();
    this.post({ tt: 'stop' });
    this.playing = false;
    this.time = 0;
    this.updateMedia();
  }

  seek(t: number): void {
    const d = this.duration;
    const target = Math.max(0, d > 0 ? Math.min(t, d - 0.5) : t);
    this.time = target;
    this.post({ tt: 'seek', t: target });
  }

  seekBy(dt: number): void {
    this.seek(this.time + dt);
  }

  setVolume(v: number): void {
    const volume = clamp(Math.round(Number.isFinite(v) ? v : 0), 0, 100);
    settingsStore.s.volume = volume;
    this.post({ tt: 'vol', v: volume });
  }

  /** Older names of toggle and a volume step, kept for callers written before them. */
  togglePlay(): void {
    this.toggle();
  }

  volumeBy(delta: number): void {
    this.setVolume(settingsStore.s.volume + delta);
  }

  media(command: MediaCommand, value?: unknown): void {
    switch (command) {
      case 'play':
        return this.play();
      case 'pause':
        return this.pause();
      case 'toggle':
        return this.toggle();
      case 'next':
        return this.next();
      case 'prev':
        return this.prev();
      case 'seek':
        if (typeof value === 'number' && Number.isFinite(value)) this.seek(value);
    }
  }

  // ---- queue ----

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
    this.tracks = [...this.tracks, ...tracks];
    const added = tracks.map((_, i) => first + i);
    if (settingsStore.s.shuffle) {
      const kept = this.order.slice(0, this.pos + this.queued + 1);
      this.order = [...kept, ...shuffled([...this.order.slice(kept.length), ...added])];
    } else {
      this.order = [...this.order, ...added];
    }
    this.scheduleSave();
  }

  playNext(track: QueueTrack): void {
    const copy = { ...track, key: newId() };
    if (this.pos < 0) {
      this.load([copy], 0);
      return;
    }
    this.tracks = [...this.tracks, copy];
    const order = [...this.order];
    order.splice(this.pos + 1 + this.queued, 0, this.tracks.length - 1);
    this.order = order;
    this.queued++;
    this.scheduleSave();
  }

  jump(i: number, autoplay = true): void {
    if (!Number.isInteger(i) || i < 0 || i >= this.order.length) return;
    if (i > this.pos) this.queued = Math.max(0, this.queued - (i - this.pos));
    this.pos = i;
    this.start(autoplay, 0);
  }

  removeAt(i: number): void {
    if (!Number.isInteger(i) || i === this.pos || i < 0 || i >= this.order.length) return;
    this.order = this.order.filter((_, j) => j !== i);
    if (i < this.pos) this.pos--;
    else if (i <= this.pos + this.queued) this.queued = Math.max(0, this.queued - 1);
    this.scheduleSave();
  }

  moveTo(from: number, to: number): void {
    const n = this.order.length;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from === this.pos || from === to) return;
    if (from < 0 || from >= n || to < 0 || to > n) return;
    const cur = this.pos >= 0 ? this.order[this.pos] : -1;
    const order = [...this.order];
    const [moved] = order.splice(from, 1);
    order.splice(to > from ? to - 1 : to, 0, moved);
    this.order = order;
    if (cur >= 0) this.pos = order.indexOf(cur);
    this.scheduleSave();
  }

  private isExcluded(orderIndex: number): boolean {
    const track = this.tracks[this.order[orderIndex]];
    return this.excluded.includes(sourceKey(track?.src));
  }

  next(auto = false): void {
    const n = this.order.length;
    if (n === 0) return;
    const s = settingsStore.s;
    if (auto && s.repeat === 'one') {
      this.start(true, 0, 'repeat-one');
      return;
    }
    let t = this.pos + 1;
    while (t < n && this.isExcluded(t)) t++;
    if (t >= n) {
      if (s.repeat !== 'all') {
        if (auto) {
          this.playing = false;
          this.shouldPlay = false;
          this.updateMedia();
        }
        return;
      }
      if (s.shuffle && this.pos >= 0) {
        const cur = this.order[this.pos];
        this.order = [cur, ...shuffled(this.order.filter((_, j) => j !== this.pos))];
        t = n > 1 ? 1 : 0;
      } else {
        t = 0;
      }
    }
    if (this.queued > 0) this.queued--;
    const from = this.current?.videoId;
    this.pos = t;
    if (auto) this.log.track('auto-next', { from, to: this.current?.videoId, off: isOffscreen() });
    this.start(true, 0, auto ? 'auto-next' : undefined);
  }

  prev(): void {
    if (this.time > 3 || this.pos <= 0) {
      this.seek(0);
      return;
    }
    let e = this.pos - 1;
    while (e > 0 && this.isExcluded(e)) e--;
    this.pos = e;
    this.start(true, 0);
  }

  toggleShuffle(): void {
    const s = settingsStore.s;
    s.shuffle = !s.shuffle;
    const kept = this.order.slice(0, this.pos + this.queued + 1);
    const rest = this.order.slice(kept.length);
    this.order = [...kept, ...(s.shuffle ? shuffled(rest) : rest.sort((a, b) => a - b))];
    this.scheduleSave();
  }

  reshuffle(): void {
    settingsStore.s.shuffle = false;
    this.toggleShuffle();
  }

  cycleRepeat(): void {
    const s = settingsStore.s;
    s.repeat = s.repeat === 'off' ? 'all' : s.repeat === 'all' ? 'one' : 'off';
  }

  toggleExclude(key: string): void {
    this.excluded = this.excluded.includes(key) ? this.excluded.filter((k) => k !== key) : [...this.excluded, key];
  }

  cancelLoading(): void {
    this.generation++;
    this.progress = null;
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

  /** Plays library rows: clips at once, playlists fetched six at a time and fed in batches. */
  async playItems(rows: readonly LibraryRow[], title: string, shuffle = false): Promise<void> {
    const generation = ++this.generation;
    const seen = new Set<string>();
    const unseen = (list: QueueTrack[]) =>
      list.filter((t) => {
        if (seen.has(t.videoId)) return false;
        seen.add(t.videoId);
        return true;
      });
    let fed = false;
    const feed = (list: QueueTrack[]) => {
      if (generation !== this.generation || list.length === 0) return;
      if (fed) {
        this.append(list);
        return;
      }
      fed = true;
      this.replace(list, shuffle ? Math.floor(Math.random() * list.length) : 0, { title, shuffle });
    };

    const clips = unseen(
      rows.flatMap(({ node, path }) =>
        node.kind === 'clip'
          ? [{ key: newId(), videoId: node.videoId, title: node.name, channel: node.author || '', thumb: node.thumb || thumbnailUrl(node.videoId), src: { kind: 'clip' as const, name: node.name, libId: node.id, path } }]
          : [],
      ),
    );
    let playlists = rows.filter((r) => r.node.kind === 'playlist');
    if (shuffle) playlists = shuffled(playlists);
    let held: QueueTrack[] = [];
    if (shuffle && playlists.length > 0) held = clips;
    else feed(clips);
    const total = playlists.length;
    this.progress = { done: 0, total, tracks: clips.length };

    for (let at = 0; at < total; at += PLAYLISTS_AT_ONCE) {
      const batch = playlists.slice(at, at + PLAYLISTS_AT_ONCE);
      const found = await Promise.all(batch.map((row) => this.playlistTracks(row, generation)));
      if (generation !== this.generation) return;
      const entries = [...held, ...unseen(found.flat())];
      held = [];
      feed(shuffle ? shuffled(entries) : entries);
      this.progress = { done: Math.min(total, at + PLAYLISTS_AT_ONCE), total, tracks: this.tracks.length };
    }
    if (generation === this.generation) this.progress = null;
    if (!fed) throw new Error('재생할 영상을 찾지 못했습니다');
  }

  /** Every entry of one library playlist; nothing when any page fails. */
  private async playlistTracks({ node, path }: LibraryRow, generation: number): Promise<QueueTrack[]> {
    if (node.kind !== 'playlist') return [];
    const src: TrackSource = { kind: 'playlist', name: node.name, listId: node.listId, libId: node.id, path };
    const out: QueueTrack[] = [];
    try {
      let page = await commandApi.ytPlaylistItems(node.listId, '');
      out.push(...page.items.map((v) => trackFromVideo(v, src)));
      for (let more = 0; more < MORE_ITEM_PAGES && page.nextPageToken; more++) {
        if (generation !== this.generation) return [];
        page = await commandApi.ytPlaylistItems(node.listId, page.nextPageToken);
        out.push(...page.items.map((v) => trackFromVideo(v, src)));
      }
    } catch {
      return [];
    }
    return out;
  }

  /** Takes over the queue saved in "queue.json"; the current track waits, cued, at its resume point. */
  async restore(): Promise<void> {
    let raw: string | null;
    try {
      raw = await commandApi.storeRead(QUEUE_FILE);
    } catch (e) {
      console.warn('queue restore failed', e);
      return;
    }
    if (!raw) return;
    let state: QueueState | null;
    try {
      state = parseQueueState(raw);
    } catch (e) {
      console.warn('queue restore failed', e);
      return;
    }
    if (!state) return;
    this.tracks = state.tracks;
    this.order = state.order;
    this.pos = state.pos;
    this.queued = state.queued;
    this.title = state.title;
    this.start(false, settingsStore.s.resume ? resumeAt(state.time, state.duration) : 0);
    this.duration = state.duration;
  }

  /** The queue as "queue.json" holds it. */
  snapshot(): QueueState {
    return { tracks: this.tracks, order: this.order, pos: this.pos, queued: this.queued, title: this.title, time: this.time, duration: this.duration };
  }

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
    this.excluded = [];
    this.title = options.title ?? '';
    if (n === 0) {
      this.time = 0;
      this.duration = 0;
      this.scheduleSave();
    }
    this.start(options.autoplay ?? true, 0);
  }

  /** Starts the current entry: a load message to the page (kept until it is ready). */
  private start(autoplay: boolean, at: number, why?: string): void {
    const track = this.current;
    if (!track) return;
    this.clearTimer('skipTimer');
    layoutState.videoOnce = false;
    this.error = null;
    this.time = at;
    this.duration = 0;
    this.wantPlay = autoplay;
    this.shouldPlay = autoplay;
    this.guard.closeWatch();
    if (autoplay && (why || isOffscreen())) this.guard.openWatch(track, why ?? 'offscreen');
    this.sendLoad({ tt: 'load', v: track.videoId, start: at, autoplay });
    this.updateMedia();
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.lastSave = Date.now();
      commandApi.storeWrite(QUEUE_FILE, JSON.stringify(this.snapshot())).catch(() => {});
    }, SAVE_DELAY_MS);
  }

  // ---- resilience (stallGuard.ts) ----

  /** The player as the stall rules see it; `shouldPlay` stays the store's own. */
  private guardedView(): GuardedPlayer {
    const store = this;
    return {
      get current() {
        return store.current;
      },
      get playing() {
        return store.playing;
      },
      get buffering() {
        return store.buffering;
      },
      get time() {
        return store.time;
      },
      get duration() {
        return store.duration;
      },
      get error() {
        return store.error;
      },
      get shouldPlay() {
        return store.shouldPlay;
      },
      set shouldPlay(on: boolean) {
        store.shouldPlay = on;
      },
      post: (message) => store.post(message),
      sendLoad: (message) => store.sendLoad(message),
      updateMedia: () => store.updateMedia(),
    };
  }

  /** Follows the page's visibility; once, from the frame host. */
  watchVisibility(): () => void {
    const onChange = () => this.onVisibility(document.visibilityState === 'hidden');
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }

  onVisibility(hidden: boolean): void {
    this.guard.onVisibility(hidden);
  }

  private clearTimer(name: 'skipTimer'): void {
    const t = this[name];
    if (t) clearTimeout(t);
    this[name] = null;
  }

  // ---- the system's media controls and an optional mobile shell ----

  private updateMedia(): void {
    const cur = this.current;
    const session = typeof navigator !== 'undefined' ? navigator.mediaSession : undefined;
    if (session) {
      try {
        session.metadata = cur
          ? new MediaMetadata({
              title: cur.title,
              artist: cur.channel,
              album: this.title,
              artwork: [{ src: hq(cur.thumb), sizes: '480x360', type: 'image/jpeg' }],
            })
          : null;
        session.playbackState = this.playing ? 'playing' : 'paused';
        if (!this.mediaHandlers) {
          this.mediaHandlers = true;
          const step = () => settingsStore.s.seekStep;
          const actions: [MediaSessionAction, () => void][] = [
            ['play', () => this.play()],
            ['pause', () => this.pause()],
            ['previoustrack', () => this.prev()],
            ['nexttrack', () => this.next()],
            ['seekbackward', () => this.seekBy(-step())],
            ['seekforward', () => this.seekBy(step())],
          ];
          for (const [action, run] of actions) session.setActionHandler(action, run);
        }
      } catch {
        // A webview without some of the session's parts: the rest still works.
      }
    }
    const shell = hooks().KvlNative;
    if (shell && typeof shell.nowPlaying === 'function') {
      try {
        shell.nowPlaying(
          JSON.stringify({
            active: !!cur && (this.shouldPlay || this.playing),
            playing: this.playing,
            title: cur?.title ?? '',
            artist: cur?.channel ?? '',
            album: this.title,
            art: cur ? hq(cur.thumb) : '',
            pos: this.time,
            dur: this.duration,
            hasNext: this.hasNext,
          }),
        );
      } catch {
        // The shell's trouble, not the player's.
      }
    }
  }
}

export const playerStore = new PlayerStore();

if (typeof window !== 'undefined') {
  hooks().__media = (command, value) => playerStore.media(command, value);
}
