// The facts tab's three commands through kvl-harness against fake-facts: the answers and error
// texts exactly as the facts store reads them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { startFakeService, startHarness } from './lib/index.mjs';

const prefixes = {
  'wikipedia-ko': '/wiki-ko',
  'wikipedia-en': '/wiki-en',
  namu: '/namu',
  songfacts: '/songfacts',
  songtell: '/songtell',
  genius: '/genius',
  itunes: '/itunes',
};

describe('facts commands through kvl-harness', () => {
  let fake;
  let harness;

  before(async () => {
    fake = await startFakeService('fake-facts');
    const endpoints = Object.fromEntries(Object.entries(prefixes).map(([id, p]) => [id, fake.url + p]));
    harness = await startHarness({ endpoints });
  });

  after(async () => {
    await harness?.stop();
    fake?.stop();
  });

  it('answers the knowledge, facts and album of the demo song', async () => {
    const knowledge = await harness.invoke('fetch_knowledge', { query: 'The Quiet Hours', provider: 'wikipedia-en', kind: null, must: null });
    assert.equal(knowledge.status, 200, knowledge.text);
    assert.deepEqual(knowledge.body, {
      source: 'wikipedia-en',
      sourceUrl: `${fake.url}/wiki-en/wiki/The_Quiet_Hours`,
      title: 'The Quiet Hours',
      paras: ['The Quiet Hours is an indie band from Busan.', 'They formed in 2011 and released three albums.'],
    });

    const facts = await harness.invoke('fetch_song_facts', { artist: 'The Quiet Hours', title: 'Harbor Lights', provider: 'songfacts' });
    assert.equal(facts.status, 200, facts.text);
    assert.deepEqual(facts.body.facts, ['The band wrote this song on a ferry at night.', 'It was recorded in one take & never overdubbed.']);
    assert.equal(facts.body.sourceUrl, `${fake.url}/songfacts/facts/the-quiet-hours/harbor-lights`);

    const album = await harness.invoke('track_album', { artist: 'The Quiet Hours', title: 'Harbor Lights' });
    assert.equal(album.text, '{"album":"Night Ferry","year":"2014"}');
  });

  it('answers the failure texts the facts store reads', async () => {
    const cases = [
      ['fetch_knowledge', { query: '  ', provider: 'wikipedia-en' }, 'Not found: empty query'],
      ['fetch_knowledge', { query: 'X', provider: 'namu', kind: 'song' }, 'Not found: namu: artist pages only'],
      ['fetch_knowledge', { query: 'X', provider: 'Namu' }, 'unknown knowledge provider: Namu'],
      ['fetch_song_facts', { artist: 'a', title: 'b', provider: 'Songfacts' }, 'unknown facts provider: Songfacts'],
      ['fetch_song_facts', { artist: 'a', title: 'Nothing Here', provider: 'songfacts' }, 'Not found: not found'],
    ];
    for (const [command, args, text] of cases) {
      const answer = await harness.invoke(command, args);
      assert.equal(answer.status, 422, `${command} ${JSON.stringify(args)} should fail`);
      assert.equal(answer.text, text);
    }
    const none = await harness.invoke('track_album', { artist: 'Nobody', title: 'Unknown' });
    assert.equal(none.text, 'null');
  });
});
