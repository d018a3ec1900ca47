// The three lyrics commands through kvl-harness against the fake lyrics sites of fake-services:
// the answers and error texts exactly as the interface's lyrics store will read them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { startFakeServices, startHarness } from './lib/index.mjs';

const lyricsIds = ['lrclib', 'netease', 'lyricsovh', 'chartlyrics', 'genius'];

describe('lyrics commands through kvl-harness', () => {
  let fakes;
  let harness;

  before(async () => {
    fakes = await startFakeServices();
    const endpoints = Object.fromEntries(lyricsIds.map((id) => [id, fakes.endpoints[id]]));
    harness = await startHarness({ endpoints });
  });

  after(async () => {
    await harness?.stop();
    fakes?.stop();
  });

  const song = { artist: 'The Band', title: 'Blue Sky' };
  const plain = 'Blue sky over me\nNothing but blue skies';
  const synced = '[00:01.00]Blue sky over me\n[00:04.50]Nothing but blue skies';

  it('answers fetch_lyrics from each site with its source and address', async () => {
    const want = {
      lrclib: { plain, synced, sourceUrl: '/api/get?artist_name=The%20Band&track_name=Blue%20Sky' },
      netease: { plain, synced: synced + '\n', sourceUrl: '/song?id=1001' },
      lyricsovh: { plain, synced: '', sourceUrl: '/v1/The%20Band/Blue%20Sky' },
      chartlyrics: {
        plain: plain + ' &amp; rain',
        synced: '',
        sourceUrl: '/apiv1.asmx/SearchLyricDirect?artist=The%20Band&song=Blue%20Sky',
      },
      genius: { plain, synced: '', sourceUrl: '/The-band-blue-sky-lyrics' },
    };
    for (const site of lyricsIds) {
      const answer = await harness.invoke('fetch_lyrics', { ...song, site });
      assert.equal(answer.status, 200, `${site}: ${answer.text}`);
      const w = want[site];
      assert.equal(
        answer.text,
        JSON.stringify({ plain: w.plain, synced: w.synced, source: site, sourceUrl: fakes.endpoints[site] + w.sourceUrl }),
      );
    }
  });

  it('answers the failure texts the lyrics store reads', async () => {
    const cases = [
      ['fetch_lyrics', { artist: 'Nobody', title: 'Blue Sky', site: 'lrclib' }, 'Not found: lrclib: Not found: lyrics not found'],
      ['fetch_lyrics', { ...song, site: '' }, 'Not found: : unknown lyrics provider: '],
      ['fetch_lyrics', { ...song, site: 'Genius' }, 'Not found: Genius: unknown lyrics provider: Genius'],
      ['fetch_lyrics', { artist: 'Nobody', title: 'Blue Sky', site: 'lyricsovh' }, 'Not found: lyricsovh: Not found: lyrics not found'],
      ['fetch_synced_lyrics', { artist: 'Nobody', title: 'Blue Sky' }, 'Not found: lrclib: Not found: lyrics not found'],
      ['fetch_synced_lyrics', { artist: 'Down', title: 'Blue Sky' }, 'Not found: lrclib: lrclib HTTP 503'],
    ];
    for (const [command, args, text] of cases) {
      const answer = await harness.invoke(command, args);
      assert.equal(answer.status, 422, `${command} ${JSON.stringify(args)} should fail`);
      assert.equal(answer.text, text);
    }
    // LRCLIB down: the lookup and its one resend, and no search.
    const down = (await fakes.requests('lrclib')).filter((r) => r.query.includes('Down'));
    assert.deepEqual(
      down.map((r) => r.path),
      ['/api/get', '/api/get'],
    );
  });

  it('answers fetch_synced_lyrics and search_lyrics', async () => {
    const syncedAnswer = await harness.invoke('fetch_synced_lyrics', song);
    assert.equal(syncedAnswer.status, 200, syncedAnswer.text);
    assert.equal(syncedAnswer.body.synced, synced);
    assert.equal(syncedAnswer.body.source, 'lrclib');

    const candidates = await harness.invoke('search_lyrics', song);
    assert.equal(candidates.status, 200, candidates.text);
    assert.equal(
      candidates.text,
      `[{"name":"Blue Sky","artist":"The Band","album":"Skies","duration":215.0,"plain":${JSON.stringify(plain)},"synced":${JSON.stringify(synced)},"source":"lrclib"}]`,
    );
    const none = await harness.invoke('search_lyrics', { artist: 'Nobody', title: 'Blue Sky' });
    assert.equal(none.text, '[]');
  });
});
