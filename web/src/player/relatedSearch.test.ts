import { describe, expect, it, vi } from 'vitest';

const api = await vi.hoisted(async () => (await import('../test/commandApiFake')).fakeCommandApi({ ytSearch: vi.fn() }));
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { deferred } = await import('../test/commandApiFake');
const { RelatedSearch } = await import('./relatedSearch.svelte');

const video = (videoId: string, views = '10') => ({ videoId, title: videoId, channel: 'c', channelThumb: '', thumb: '', published: '', views, length: '' });
const song = { artist: 'Kvl Band', title: 'Morning', videoId: 'cur', trackTitle: 'Morning' };
const live = { label: '라이브', query: '{artist} {title} live' };
const plain = { label: '관련 영상', query: '{artist} {title}' };

describe('related search', () => {
  it('caches a late answer without showing it over the newer search', async () => {
    const first = deferred<{ items: ReturnType<typeof video>[]; nextPageToken: string }>();
    const second = deferred<{ items: ReturnType<typeof video>[]; nextPageToken: string }>();
    api.ytSearch.mockReset().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const r = new RelatedSearch(() => false);
    const a = r.run(live, song);
    const b = r.run(plain, song);
    first.resolve({ items: [video('x1'), video('cur')], nextPageToken: '' });
    await a;
    expect(r.shown).toMatchObject({ key: 'Kvl Band Morning', loading: true, items: [] });
    second.resolve({ items: [video('y1', '1'), video('y2', '1000')], nextPageToken: '' });
    await b;
    expect(r.shown?.items.map((v) => v.videoId)).toEqual(['y2', 'y1']);
    // Back to the first chip: answered from the cache, without the current video.
    await r.run(live, song);
    expect(api.ytSearch).toHaveBeenCalledTimes(2);
    expect(r.shown).toMatchObject({ key: 'Kvl Band Morning live', label: '라이브', loading: false });
    expect(r.shown?.items.map((v) => v.videoId)).toEqual(['x1']);
  });

  it('shows a failure and asks again next time; searches automatically once per song', async () => {
    api.ytSearch.mockReset().mockRejectedValueOnce('network: down').mockResolvedValue({ items: [video('z')], nextPageToken: '' });
    const r = new RelatedSearch(() => false);
    await r.run(plain, song);
    expect(r.shown).toMatchObject({ error: 'network: down', loading: false });
    await r.run(plain, song);
    expect(r.shown).toMatchObject({ error: '', items: [video('z')] });
    expect(api.ytSearch).toHaveBeenCalledTimes(2);

    api.ytSearch.mockClear();
    r.auto('', [plain], song);
    r.auto('kvl band|dusk', [live, plain], song);
    r.auto('kvl band|dusk', [live, plain], song);
    expect(api.ytSearch.mock.calls).toEqual([['Kvl Band Morning live', '']]);
  });
});
