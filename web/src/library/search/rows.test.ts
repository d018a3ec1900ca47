import { describe, expect, it } from 'vitest';
import type { PlaylistResult, VideoItem } from '../../shell/commandApi';
import { thumbnailUrl } from '../../shell/text';
import {
  appendNew,
  buildRows,
  countBadge,
  countNumber,
  hasMorePages,
  listFromPage,
  pendingMeta,
  rowInfoLine,
  videoFromMeta,
  type MetaLookup,
} from './rows';

const NOW = new Date(2025, 5, 15, 12, 0, 0).getTime();

function pl(listId: string, extra: Partial<PlaylistResult> = {}): PlaylistResult {
  return { listId, title: `list ${listId}`, channel: '', thumb: '', videoCount: '', updated: '', ...extra };
}
function vid(videoId: string, extra: Partial<VideoItem> = {}): VideoItem {
  return {
    videoId,
    title: `video ${videoId}`,
    channel: '',
    channelThumb: '',
    thumb: '',
    published: '',
    views: '',
    length: '',
    ...extra,
  };
}
const noMeta: MetaLookup = { lists: {}, clips: {} };
const keys = (rows: { key: string }[]) => rows.map((r) => r.key);

describe('buildRows', () => {
  const lists = [pl('L0'), pl('L1')];
  const videos = [vid('V0'), vid('V1'), vid('V2')];

  it.each([
    ['all alternates playlist and video', 'all', ['L0', 'V0', 'L1', 'V1', 'V2']],
    ['playlists only', 'playlists', ['L0', 'L1']],
    ['videos only', 'videos', ['V0', 'V1', 'V2']],
  ] as const)('relevance order: %s', (_name, kind, want) => {
    expect(keys(buildRows(lists, videos, kind, 'rel', noMeta, NOW))).toEqual(want);
  });

  it('prefers the metadata cache and falls back to the result', () => {
    const meta: MetaLookup = {
      lists: { L0: { videoCount: '12 videos', viewCount: '1,000 views', updated: 'Updated today' } },
      clips: { V0: { views: '5,000', published: '2020-01-01' } },
    };
    const rows = buildRows(
      [pl('L0', { videoCount: '3 videos', updated: 'Updated yesterday' }), pl('L1', { videoCount: '7 videos', updated: 'x' })],
      [vid('V0', { views: '1 view', published: '1 day ago' }), vid('V1', { views: '9 views', published: '2 days ago' })],
      'all',
      'rel',
      meta,
      NOW,
    );
    expect(rows.map((r) => [r.key, r.views, r.date, r.count])).toEqual([
      ['L0', '1,000 views', 'Updated today', '12 videos'],
      ['V0', '5,000', '2020-01-01', ''],
      ['L1', '', 'x', '7 videos'],
      ['V1', '9 views', '2 days ago', ''],
    ]);
  });

  it('sorts by views, rows without a number last, ties in relevance order', () => {
    const rows = buildRows(
      [pl('L0'), pl('L1')],
      [vid('V0', { views: '1.2M views' }), vid('V1', { views: '' }), vid('V2', { views: '300 views' })],
      'all',
      'views',
      { lists: { L1: { viewCount: '300 views' } }, clips: {} },
      NOW,
    );
    expect(keys(rows)).toEqual(['V0', 'L1', 'V2', 'L0', 'V1']);
  });

  it('sorts by date, newest first, undated last', () => {
    const rows = buildRows(
      [pl('L0', { updated: 'Updated 3 days ago' }), pl('L1')],
      [vid('V0', { published: '2 weeks ago' }), vid('V1', { published: 'today' }), vid('V2', { published: 'nonsense' })],
      'all',
      'date',
      noMeta,
      NOW,
    );
    expect(keys(rows)).toEqual(['V1', 'L0', 'V0', 'L1', 'V2']);
  });

  it('sorts by channel for the Korean locale (Hangul first), numbers in order and case ignored', () => {
    const rows = buildRows(
      [pl('L0', { channel: 'band 10' }), pl('L1', { channel: '가수' })],
      [vid('V0', { channel: 'Band 2' }), vid('V1', { channel: 'band 2' })],
      'all',
      'channel',
      noMeta,
      NOW,
    );
    expect(keys(rows)).toEqual(['L1', 'V0', 'V1', 'L0']);
  });
});

describe('paging helpers', () => {
  it('appendNew keeps order and drops keys already listed or repeated', () => {
    const got = appendNew([vid('a'), vid('b')], [vid('b'), vid('c'), vid('c'), vid('d')], (v) => v.videoId);
    expect(got.map((v) => v.videoId)).toEqual(['a', 'b', 'c', 'd']);
  });

  it.each([
    ['all', 'x', '', true],
    ['all', '', 'y', true],
    ['all', '', '', false],
    ['playlists', '', 'y', false],
    ['playlists', 'x', '', true],
    ['videos', 'x', '', false],
    ['videos', '', 'y', true],
  ] as const)('hasMorePages(%s, %j, %j) = %s', (kind, nextL, nextV, want) => {
    expect(hasMorePages(kind, nextL, nextV)).toBe(want);
  });

  it('counts missing cache entries of the listed kinds only', () => {
    const meta: MetaLookup = { lists: { L0: {} }, clips: { V0: {} } };
    const lists = [pl('L0'), pl('L1')];
    const videos = [vid('V0'), vid('V1'), vid('V2')];
    expect(pendingMeta(lists, videos, 'all', meta)).toBe(3);
    expect(pendingMeta(lists, videos, 'playlists', meta)).toBe(1);
    expect(pendingMeta(lists, videos, 'videos', meta)).toBe(2);
  });
});

describe('row texts', () => {
  it.each([
    ['1,234 videos', '1,234', 1234],
    ['25 videos', '25', 25],
    ['No videos', '', undefined],
    ['', '', undefined],
  ])('count %j → badge %j, number %j', (count, badge, n) => {
    expect(countBadge(count)).toBe(badge);
    expect(countNumber(count)).toBe(n);
  });

  it('joins the present parts of the info line', () => {
    const [v] = buildRows([], [vid('V0', { channel: 'Ch', views: '1,234 views', published: '2024-05-01', length: '3:45' })], 'all', 'rel', noMeta, NOW);
    expect(rowInfoLine(v, NOW)).toBe('Ch · 조회수 1,234회 · 2024. 05. 01. · 3:45');
    const [p] = buildRows([pl('L0', { channel: '' })], [], 'all', 'rel', noMeta, NOW);
    expect(rowInfoLine(p, NOW)).toBe('');
  });
});

describe('looked-up links', () => {
  it('builds the video of a link, with fallbacks for a sparse answer', () => {
    const meta = { published: '', views: '', description: '', title: '', channel: '', thumb: '', likes: '', length: 0 };
    expect(videoFromMeta('abcdefghijk', meta)).toEqual({
      videoId: 'abcdefghijk',
      title: 'abcdefghijk',
      channel: '',
      channelThumb: '',
      thumb: thumbnailUrl('abcdefghijk'),
      published: '',
      views: '',
      length: '',
    });
  });

  it('builds the playlist of a link from its first page and header', () => {
    const page = { items: [vid('V0', { channel: 'First', thumb: 't0' })], nextPageToken: '', title: '' };
    expect(listFromPage('PLx', page, null)).toEqual({
      listId: 'PLx',
      title: '재생목록',
      channel: 'First',
      thumb: 't0',
      videoCount: '',
      updated: '',
    });
    const meta = { channel: 'Owner', channelAvatar: '', videoCount: '25 videos', viewCount: '', updated: 'Updated today' };
    expect(listFromPage('PLx', { ...page, title: 'Mine' }, meta)).toMatchObject({
      title: 'Mine',
      channel: 'Owner',
      videoCount: '25 videos',
      updated: 'Updated today',
    });
  });
});
