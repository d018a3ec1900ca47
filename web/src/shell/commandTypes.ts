// Answers of the native commands as the page receives them. Records of features that are not
// built yet are kept loose; their owners tighten them.

export interface VideoItem {
  videoId: string;
  title: string;
  channel: string;
  channelThumb: string;
  thumb: string;
  published: string;
  views: string;
  length: string;
}

export interface VideoPage {
  items: VideoItem[];
  nextPageToken: string;
  /** Only in answers of `yt_playlist_items`. */
  title?: string;
}

export interface VideoMeta {
  published: string;
  views: string;
  description: string;
  title: string;
  channel: string;
  thumb: string;
  likes: string;
  /** Seconds. */
  length: number;
}

export interface PlaylistResult {
  listId: string;
  title: string;
  channel: string;
  thumb: string;
  videoCount: string;
  updated: string;
}

export interface PlaylistPage {
  items: PlaylistResult[];
  nextPageToken: string;
}

export interface PlaylistMeta {
  channel: string;
  channelAvatar: string;
  videoCount: string;
  viewCount: string;
  updated: string;
}

export interface CommentItem {
  author: string;
  authorThumb: string;
  text: string;
  likes: string;
  published: string;
  replyCount: string;
  replyToken: string;
  commentId: string;
}

export interface CommentPage {
  items: CommentItem[];
  nextPageToken: string;
  disabled: boolean;
  total: string;
}

export interface LyricsResult {
  plain: string;
  synced: string;
  source: string;
  sourceUrl: string;
}

export interface LyricsCandidate {
  name: string;
  artist: string;
  album: string;
  duration: number;
  plain: string;
  synced: string;
  source: string;
}

export interface FactsResult {
  source: string;
  sourceUrl: string;
  facts: string[];
}

export interface KnowledgeResult {
  source: string;
  sourceUrl: string;
  title: string;
  paras: string[];
}

export interface AlbumInfo {
  album: string;
  year: string;
}

export interface ChatTurn {
  role: string;
  content: string;
}

export interface ChatStreamEvent {
  kind: 'delta' | 'reasoning';
  text: string;
}

export interface ChatStream {
  id: number;
  /** The whole answer text once the stream ends. */
  done: Promise<string>;
}

/** "own", "bwd" or "" per asked account. */
export type SecretStatus = '' | 'own' | 'bwd';

export interface FileStat {
  exists: boolean;
  size: number;
  mtime: number;
}

export interface OpIn {
  r: string;
  f?: string | null;
  v: unknown;
}

export interface RepoInfo {
  fullName: string;
  private: boolean;
  defaultBranch: string;
  canPush: boolean;
}

export interface RemoteFile {
  text: string;
  sha: string;
  exists: boolean;
}

export interface RelayRoundResult {
  up: number;
  down: number;
  gap: boolean;
  /** Other devices' logs that are a link or special file; their lines come in a later round. */
  skipped?: string[];
}

/** The local gateway's install job as `fla_status` reports it. */
export interface InstallJobStatus {
  done: boolean;
  error: string;
  text: string;
}

export interface GatewayStatus {
  base: string | null;
  importable: string[];
  installed: boolean;
  job: InstallJobStatus | null;
  lastRouted: string | null;
  local: boolean;
  platforms: string[];
  profile: boolean;
  remote: boolean;
  up: boolean;
}
/** The merged view of one dataset that `tavsync_read` answers. */
export interface DatasetRead {
  /** Live records: record key to an object of field name to value. */
  records: Record<string, Record<string, unknown>>;
  /** Unreadable lines of the logs that were merged. */
  bad: number;
  /** Every device log of the dataset, in byte order. */
  files: string[];
  /**
   * Logs left out (a newer version of the program wrote them, or they are too large to read
   * whole), and "_history" while something other than a folder stands there.
   */
  skipped: string[];
  /** Whether this device's own log is among `files`. */
  own: boolean;
  dev: string;
  dir: string;
  sig: string;
  /** Ids this data folder held before `dev` (it moved to another machine); absent from older builds. */
  prev?: string[];
  /** The devices whose lines were read, sorted (a relayed log holds many); absent from older builds. */
  devices?: string[];
}

/** The counts of one GitHub mirror round (`tavsync_gh`). */
export interface HubSyncResult {
  up: number;
  down: number;
  files: number;
  retry: number;
  /** Entries passed over for the round (a bad name or content, a link in their place). */
  skipped?: string[];
}
