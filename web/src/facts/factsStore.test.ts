import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/commandApiFake';
import type { AlbumInfo, FactsResult, KnowledgeResult } from '../shell/commandApi';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    // Translation is not what these cases look at: it never answers.
    translate: vi.fn(() => new Promise<string>(() => {})),
    aiChatStream: vi.fn(() => ({ id: 1, done: new Promise<string>(() => {}) })),
    songFacts: vi.fn(),
    knowledge: vi.fn(),
    trackAlbum: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { factsStore } = await import('./factsStore.svelte');

const facts = (sourceUrl: string, list: string[]): FactsResult => ({ source: 'songfacts', sourceUrl, facts: list });
const article = (title: string, paras: string[]): KnowledgeResult => ({ source: 'wikipedia-en', sourceUrl: `https://w/${title}`, title, paras });
const flush = () => new Promise((r) => setTimeout(r, 0));
const shape = () =>
  factsStore.cands.map((c) => [c.id, c.label, c.pending, c.sections.map((x) => `${x.kind}:${x.provider}:${x.state}${x.title ? `:${x.title}` : ''}`)]);

beforeEach(() => {
  api.songFacts.mockReset().mockResolvedValue(facts('https://sf/facts/the-quiet-hours/t', ['A fact long enough.']));
  api.knowledge.mockReset().mockResolvedValue(article('Page', ['A paragraph.']));
  api.trackAlbum.mockReset().mockResolvedValue(null);
});

describe('factsStore.load', () => {
  it('builds the candidates the settings allow, in order, with their requests', async () => {
    api.trackAlbum.mockResolvedValue({ album: 'Tides', year: '' } satisfies AlbumInfo);
    factsStore.load('the quiet hours|harbor lights', 'The Quiet Hours', "Runnin' Lights", ['songfacts', 'songtell'], ['namu', 'wikipedia-en']);
    expect(factsStore.cands.map((c) => [c.id, c.label])).toEqual([
      ['both', "The Quiet Hours · Runnin' Lights"],
      ['song', 'Running Lights'],
      ['album', '앨범'],
      ['artist', 'The Quiet Hours'],
    ]);
    await flush();
    expect(shape()).toEqual([
      ['both', "The Quiet Hours · Runnin' Lights", false, ['facts:songfacts:ok', 'facts:songtell:ok']],
      // The first Songfacts song of that title is this artist's: nothing new to show.
      ['song', 'Running Lights', false, ['facts:songfacts:none', 'knowledge:wikipedia-en:ok:Page']],
      ['album', 'Tides', false, ['knowledge:wikipedia-en:ok:Page']],
      ['artist', 'The Quiet Hours', false, ['knowledge:namu:ok:Page', 'knowledge:wikipedia-en:ok:Page']],
    ]);
    expect(api.songFacts.mock.calls).toEqual([
      ['The Quiet Hours', "Runnin' Lights", 'songfacts'],
      ['The Quiet Hours', "Runnin' Lights", 'songtell'],
      ['', 'Running Lights', 'songfacts'],
    ]);
    expect(api.knowledge.mock.calls).toEqual([
      ['Running Lights The Quiet Hours', 'wikipedia-en', 'song', 'Running Lights'],
      ['The Quiet Hours', 'namu', undefined, undefined],
      ['The Quiet Hours', 'wikipedia-en', undefined, undefined],
      ['Tides The Quiet Hours album', 'wikipedia-en', 'album', 'Tides'],
    ]);
  });

  it.each([
    { fp: [], kp: ['wikipedia-ko'], artist: 'A', ids: ['song', 'album', 'artist'] },
    { fp: ['songtell'], kp: [], artist: 'A', ids: ['both', 'song'] },
    { fp: ['songfacts'], kp: ['namu'], artist: 'A', ids: ['both', 'song', 'artist'] },
    { fp: ['songfacts'], kp: ['wikipedia-en'], artist: '', ids: ['both', 'song', 'artist'] },
  ])('candidates for facts $fp, knowledge $kp, artist "$artist": $ids', ({ fp, kp, artist, ids }) => {
    factsStore.load('k', artist, 'Title', fp, kp);
    expect(factsStore.cands.map((c) => c.id)).toEqual(ids);
    if (!artist) expect(factsStore.cands.map((c) => c.label)).toEqual(['Title', 'Title', 'Title']);
  });

  it('names another artist’s version of the song and marks blocked and empty sections', async () => {
    api.songFacts.mockImplementation(async (artist: string, _t: string, p: string) => {
      if (p === 'genius') throw 'blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)';
      if (p === 'songtell') throw 'Not found: song not found';
      return artist ? facts('x', ['A fact.']) : facts('https://sf/facts/old-band/t', ['Cover story.']);
    });
    factsStore.load('k', 'New Band', 'T', ['songfacts', 'songtell', 'genius'], []);
    await flush();
    const both = factsStore.cands[0].sections;
    expect(both.map((x) => [x.state, x.note])).toEqual([
      ['ok', ''],
      ['none', ''],
      ['blocked', 'Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)'],
    ]);
    expect(factsStore.cands[1].sections[0].title).toBe('다른 버전 — Old Band');
  });

  it('drops answers that arrive after the song changed, and removes the album tab on null', async () => {
    const late = deferred<FactsResult>();
    api.songFacts.mockReturnValueOnce(late.promise);
    const album = deferred<AlbumInfo | null>();
    api.trackAlbum.mockReturnValueOnce(album.promise).mockResolvedValueOnce(null);
    factsStore.load('first', 'A', 'One', ['songtell'], ['wikipedia-en']);
    factsStore.load('second', 'A', 'Two', ['songtell'], ['wikipedia-en']);
    late.resolve(facts('u', ['From the first song.']));
    album.resolve({ album: 'First Album', year: '2001' });
    await flush();
    expect(factsStore.cands.map((c) => c.id)).toEqual(['both', 'song', 'artist']);
    expect(factsStore.cands[0].sections[0].items).toEqual(['A fact long enough.']);
  });

  it('shows the picked tab, else the first with something loading or found', async () => {
    api.songFacts.mockRejectedValue('Not found: no facts found');
    const song = deferred<KnowledgeResult>();
    api.knowledge.mockReturnValueOnce(song.promise);
    factsStore.load('k', 'A', 'T', ['songtell'], ['wikipedia-en']);
    await flush();
    expect(factsStore.cur?.id).toBe('song');
    song.reject('Not found: no match');
    await flush();
    expect(factsStore.cur?.id).toBe('artist');
    factsStore.picked = 'both';
    expect(factsStore.cur?.id).toBe('both');
  });

  it('custom: replaces the own query tab and picks it', async () => {
    factsStore.load('k', 'A', 'T', ['songfacts'], ['namu', 'wikipedia-ko']);
    factsStore.custom('first query', ['songfacts'], ['namu', 'wikipedia-ko']);
    factsStore.custom('second query', ['songfacts'], ['namu', 'wikipedia-ko']);
    await flush();
    expect(factsStore.cands.filter((c) => c.id === 'custom').map((c) => c.label)).toEqual(['second query']);
    expect(factsStore.cur?.id).toBe('custom');
    expect(factsStore.cur?.sections.map((x) => [x.provider, x.title])).toEqual([
      ['songfacts', 'The Quiet Hours'],
      ['wikipedia-ko', 'Page'],
    ]);
    expect(api.knowledge).toHaveBeenLastCalledWith('second query', 'wikipedia-ko', 'any', undefined);
  });
});

describe('factsStore answers', () => {
  it("lands a replaced own search's late answers nowhere, and the new search's in its own sections", async () => {
    const late = { songfacts: deferred<FactsResult>(), wiki: deferred<KnowledgeResult>() };
    api.songFacts.mockImplementation(async (_a: string, query: string) =>
      query === 'first query' ? late.songfacts.promise : facts('https://sf/facts/second-band/t', ['Second fact.']),
    );
    api.knowledge.mockImplementation(async (query: string) => (query === 'first query' ? late.wiki.promise : article('Second Page', ['Second paragraph.'])));
    factsStore.load('k', 'A', 'T', [], []);
    factsStore.custom('first query', ['songfacts'], ['wikipedia-en']);
    factsStore.custom('second query', ['songfacts'], ['wikipedia-en']);
    await flush();
    late.songfacts.resolve(facts('https://sf/facts/first-band/t', ['First fact.']));
    late.wiki.resolve(article('First Page', ['First paragraph.']));
    await flush();
    const custom = factsStore.cands.filter((c) => c.id === 'custom');
    expect(custom.map((c) => [c.label, c.sections.map((x) => [x.provider, x.state, x.title, x.items])])).toEqual([
      [
        'second query',
        [
          ['songfacts', 'ok', 'Second Band', ['Second fact.']],
          ['wikipedia-en', 'ok', 'Second Page', ['Second paragraph.']],
        ],
      ],
    ]);
  });

  it('starts the album sections once when the same song is searched again while its album lookup waits', async () => {
    const first = deferred<AlbumInfo | null>();
    const second = deferred<AlbumInfo | null>();
    api.trackAlbum.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    factsStore.load('same', 'A', 'T', [], ['wikipedia-en']);
    factsStore.load('same', 'A', 'T', [], ['wikipedia-en']);
    first.resolve({ album: 'Old Lookup', year: '' });
    await flush();
    expect(factsStore.cands.find((c) => c.id === 'album')).toMatchObject({ label: '앨범', pending: true, sections: [] });
    second.resolve({ album: 'Tides', year: '1999' });
    await flush();
    const album = factsStore.cands.find((c) => c.id === 'album')!;
    expect([album.label, album.sections.map((x) => `${x.provider}:${x.state}`)]).toEqual(['Tides (1999)', ['wikipedia-en:ok']]);
    expect(new Set(factsStore.cands.flatMap((c) => c.sections.map((x) => x.uid))).size).toBe(factsStore.cands.flatMap((c) => c.sections).length);
  });
});

describe('factsStore.autoTranslate', () => {
  it('sends found non-Korean sections once and never Korean ones', async () => {
    api.songFacts.mockResolvedValue(facts('u', ['그는 부산에서 태어난 가수이다.']));
    api.knowledge.mockResolvedValue(article('Page', ['An English paragraph.']));
    factsStore.load('k', 'A', 'T', ['songtell'], ['wikipedia-en']);
    await flush();
    factsStore.picked = 'artist';
    const run = vi.spyOn(factsStore.sections[0].trans, 'run');
    factsStore.autoTranslate();
    factsStore.autoTranslate();
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0][0]).toEqual(['An English paragraph.']);

    factsStore.picked = 'both';
    const korean = vi.spyOn(factsStore.sections[0].trans, 'run');
    factsStore.autoTranslate();
    expect(korean).not.toHaveBeenCalled();
  });
});
