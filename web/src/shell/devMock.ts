// Answers commands in a plain browser so the interface can be worked on without the native side.
// Loaded on demand by commandApi; never reached inside the application.

import type { ChatStreamEvent, ChatTurn, CommentItem, VideoItem } from './commandTypes';

const STORE_PREFIX = 'kvl-mock-store:';
// Keys stay in memory only: a browser's local storage is no place for them.
const secrets = new Map<string, string>();

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function latency(): Promise<void> {
  return wait(120 + Math.random() * 200);
}

function str(args: Record<string, unknown>, key: string): string {
  const value = args[key];
  return typeof value === 'string' ? value : '';
}

export function platformFromAgent(agent: string): string {
  const ua = agent.toLowerCase();
  if (ua.includes('android')) return 'android';
  if (/iphone|ipad|ipod/.test(ua)) return 'ios';
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('mac os') || ua.includes('macintosh')) return 'macos';
  return 'linux';
}

const SAMPLE_IDS = ['dQw4w9WgXcQ', '9bZkp7q19f0', 'kJQP7kiw5Fk', 'JGwWNGJdvx8', 'OPf0YbXqDm0'];

function sampleVideo(query: string, i: number): VideoItem {
  const videoId = SAMPLE_IDS[i % SAMPLE_IDS.length];
  return {
    videoId,
    title: `${query || '샘플'} — 샘플 영상 ${i + 1}`,
    channel: `샘플 채널 ${(i % 3) + 1}`,
    channelThumb: '',
    thumb: `https://i.ytimg.com/vi/${videoId}/mqdefault.jpg`,
    published: `${i + 1}일 전`,
    views: `조회수 ${(i + 1) * 1234}회`,
    length: `${3 + (i % 3)}:${String((i * 17) % 60).padStart(2, '0')}`,
  };
}

function sampleComment(i: number): CommentItem {
  return {
    author: `@listener${i + 1}`,
    authorThumb: '',
    text: i % 2 ? 'This song never gets old.' : '이 노래 들으면 그때가 생각나요.',
    likes: String((i + 1) * 12),
    published: `${i + 1}주 전`,
    replyCount: i === 0 ? '2' : '',
    replyToken: i === 0 ? 'mock-replies' : '',
    commentId: `mock-comment-${i}`,
  };
}

const SAMPLE_LRC = [
  '[00:01.00]Sample line one',
  '[00:05.00]Sample line two',
  '[00:09.50]Sample line three',
  '[00:14.00]Sample line four',
].join('\n');

type Handler = (args: Record<string, unknown>) => unknown;

const handlers: Record<string, Handler> = {
  app_platform: () => platformFromAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent),
  player_port: () => -1,
  take_opened: () => [],
  yt_search: (a) => ({
    items: Array.from({ length: 8 }, (_, i) => sampleVideo(str(a, 'query'), i)),
    nextPageToken: str(a, 'pageToken') ? '' : 'mock-page-2',
  }),
  yt_playlist_items: (a) => ({
    items: Array.from({ length: 6 }, (_, i) => sampleVideo('재생목록', i)),
    nextPageToken: '',
    title: `샘플 재생목록 ${str(a, 'listId')}`,
  }),
  yt_search_playlists: (a) => ({
    items: Array.from({ length: 4 }, (_, i) => ({
      listId: `PLmock${i}abcdefgh`,
      title: `${str(a, 'query')} 모음 ${i + 1}`,
      channel: '샘플 채널',
      thumb: `https://i.ytimg.com/vi/${SAMPLE_IDS[i]}/mqdefault.jpg`,
      videoCount: `${(i + 1) * 10} videos`,
      updated: 'Updated today',
    })),
    nextPageToken: '',
  }),
  yt_playlist_meta: () => ({
    channel: '샘플 채널',
    channelAvatar: '',
    videoCount: '6 videos',
    viewCount: '1,234 views',
    updated: 'Updated today',
  }),
  yt_video_meta: (a) => ({
    published: '2024. 05. 01.',
    views: '1,234,567',
    description: `샘플 설명 (${str(a, 'videoId')})\n0:00 Intro\n1:30 Verse`,
    title: 'Sample Artist - Sample Song (Official Video)',
    channel: 'Sample Artist',
    thumb: `https://i.ytimg.com/vi/${str(a, 'videoId')}/hqdefault.jpg`,
    likes: '12,345',
    length: 215,
  }),
  yt_comments: (a) => ({
    items: Array.from({ length: 5 }, (_, i) => sampleComment(i)),
    nextPageToken: '',
    disabled: false,
    total: str(a, 'pageToken') ? '' : '1,234',
  }),
  yt_comment_replies: () => ({
    items: [sampleComment(1), sampleComment(3)],
    nextPageToken: '',
    disabled: false,
    total: '',
  }),
  fetch_lyrics: (a) => ({
    plain: SAMPLE_LRC.replace(/\[[^\]]*\]/g, ''),
    synced: str(a, 'site') === 'lrclib' ? SAMPLE_LRC : '',
    source: str(a, 'site'),
    sourceUrl: '',
  }),
  fetch_synced_lyrics: () => ({ plain: '', synced: SAMPLE_LRC, source: 'lrclib', sourceUrl: '' }),
  search_lyrics: () => [],
  // The real command answers image bytes; a URL is what the wrapper passes through unchanged.
  album_art: () => '/favicon.svg',
  album_art_urls: () => ['/favicon.svg'],
  fetch_song_facts: (a) => ({
    source: str(a, 'provider'),
    sourceUrl: '',
    facts: ['This is a sample fact about the song.', 'Another sample fact.'],
  }),
  fetch_knowledge: (a) => ({
    source: str(a, 'provider'),
    sourceUrl: '',
    title: str(a, 'query'),
    paras: ['샘플 백과 문단입니다.'],
  }),
  track_album: () => ({ album: 'Sample Album', year: '2024' }),
  translate_text: (a) => str(a, 'text').split('\n').map((line) => (line.trim() ? `[번역] ${line}` : '')).join('\n'),
  ai_cancel: () => null,
  ai_chat_once: (a) => `샘플 답변: ${str(a, 'prompt').slice(0, 40)}`,
  ai_list_models: () => ['mock-model-small', 'mock-model-large'],
  secret_save: (a) => {
    const key = str(a, 'key').trim();
    if (key) secrets.set(str(a, 'account'), key);
    else secrets.delete(str(a, 'account'));
    return null;
  },
  secret_clear: (a) => {
    secrets.delete(str(a, 'account'));
    return null;
  },
  secrets_status: (a) =>
    (Array.isArray(a.accounts) ? a.accounts : []).map((account) => (secrets.has(String(account)) ? 'own' : '')),
  store_read: (a) => localStorage.getItem(STORE_PREFIX + str(a, 'name')),
  store_write: (a) => {
    localStorage.setItem(STORE_PREFIX + str(a, 'name'), str(a, 'text'));
    return null;
  },
  store_delete: (a) => {
    localStorage.removeItem(STORE_PREFIX + str(a, 'name'));
    return null;
  },
  resolve_library_path: (a) => {
    const raw = str(a, 'raw').trim();
    if (!raw) throw '경로가 비어 있습니다';
    return /\.[^./]+$/.test(raw) ? raw : `${raw.replace(/\/$/, '')}/kinvale.jsonl`;
  },
  file_stat: () => ({ exists: false, size: 0, mtime: 0 }),
  bwd_settings: () => null,
};

/** Answers like callCommand, after a short random wait. */
export async function mockInvoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  await latency();
  const handler = handlers[name];
  if (!handler) throw `mock: ${name} not available in the browser`;
  return handler(args);
}

const CANNED_ANSWER = [
  '이 곡은 **그리움**을 담담하게 노래합니다. ',
  '첫 소절은 떠난 사람을 떠올리는 장면으로 시작하고, ',
  '후렴에서는 그 기억을 놓아 주려는 마음이 드러납니다.',
];

/** Streams a canned answer through onEvent and resolves with the whole text. */
export async function mockChatStream(
  model: string,
  prompt: string,
  onEvent: (event: ChatStreamEvent) => void,
  history: ChatTurn[] = [],
): Promise<string> {
  await latency();
  onEvent({ kind: 'reasoning', text: `(${model || 'mock'}: ${history.length}개의 이전 대화, 질문 ${prompt.length}자)` });
  let whole = '';
  for (const piece of CANNED_ANSWER) {
    await wait(80);
    whole += piece;
    onEvent({ kind: 'delta', text: piece });
  }
  return whole;
}
