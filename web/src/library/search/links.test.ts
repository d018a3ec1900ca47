import { describe, expect, it } from 'vitest';
import { classifyLink, isYouTubeHost, unwrapDeepLink } from './links';

const VID = 'dQw4w9WgXcQ';
const PL = 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE';

describe('unwrapDeepLink', () => {
  it.each([
    ['plain text stays, trimmed', '  hello  ', 'hello'],
    ['a web link stays', `https://youtu.be/${VID}`, `https://youtu.be/${VID}`],
    [
      'url and text on two lines',
      `kinvale:?url=${encodeURIComponent(`https://www.youtube.com/watch?v=${VID}`)}&text=hello`,
      `https://www.youtube.com/watch?v=${VID}\nhello`,
    ],
    ['any letter case of the scheme', 'KINVALE://open?text=word', 'word'],
    ['blank parameters are left out', 'kinvale:?url=%20%20&text=x', 'x'],
    ['no parameters give nothing', 'kinvale:', ''],
    ['unreadable link gives nothing', 'kinvale://[bad', ''],
  ])('%s', (_name, input, want) => {
    expect(unwrapDeepLink(input)).toBe(want);
  });
});

describe('isYouTubeHost', () => {
  it.each([
    ['youtube.com', true],
    ['www.youtube.com', true],
    ['m.youtube.com', true],
    ['music.youtube.com', true],
    ['WWW.YOUTUBE.COM', true],
    ['youtu.be', true],
    ['www.youtube-nocookie.com', true],
    ['youtube.com.evil.example', false],
    ['notyoutube.com', false],
    ['evil-youtube.com', false],
    ['youtube.co', false],
    ['youtube.com.', false],
    ['evil.example', false],
    ['a_b.youtube.com', false],
  ])('%s → %s', (host, want) => {
    expect(isYouTubeHost(host)).toBe(want);
  });
});

describe('classifyLink', () => {
  const video = (videoId: string, listId = '') => expect.objectContaining({ kind: 'video', videoId, listId });
  const playlist = (listId: string) => expect.objectContaining({ kind: 'playlist', listId });
  const text = (query: string) => ({ kind: 'text', query });

  it.each([
    ['watch link', `https://www.youtube.com/watch?v=${VID}`, video(VID)],
    ['watch link with a playlist', `https://www.youtube.com/watch?v=${VID}&list=${PL}`, video(VID, PL)],
    ['watch link with a mix drops the mix', `https://www.youtube.com/watch?v=${VID}&list=RD${VID}`, video(VID)],
    ['watch link with uploads drops them', `https://www.youtube.com/watch?v=${VID}&list=UUabcdefghij`, video(VID)],
    ['short link', `https://youtu.be/${VID}?t=5`, video(VID)],
    ['shorts page', `https://youtube.com/shorts/${VID}`, video(VID)],
    ['embed host', `https://www.youtube-nocookie.com/embed/${VID}`, video(VID)],
    ['music host', `https://music.youtube.com/watch?v=${VID}&feature=share`, video(VID)],
    ['mobile host', `http://m.youtube.com/watch?v=${VID}`, video(VID)],
    ['upper-case scheme and host', `HTTPS://WWW.YOUTUBE.COM/watch?v=${VID}`, video(VID)],
    ['playlist page', `https://www.youtube.com/playlist?list=${PL}`, playlist(PL)],
    ['mix playlist page alone is nothing', `https://www.youtube.com/playlist?list=RD${VID}`, null],
    ['link inside a sentence', `look 「https://youtu.be/${VID}」 here`, video(VID)],
    ['link in angle brackets', `<https://youtu.be/${VID}>`, video(VID)],
    [
      'first YouTube link wins over later ones',
      `https://example.com/x https://youtu.be/${VID} https://www.youtube.com/playlist?list=${PL}`,
      video(VID),
    ],
    [
      'a YouTube link without ids is passed over',
      `https://www.youtube.com/feed/library https://www.youtube.com/playlist?list=${PL}`,
      playlist(PL),
    ],
    [
      'deep link with url and text',
      `kinvale:?url=${encodeURIComponent(`https://www.youtube.com/watch?v=${VID}`)}&text=word`,
      video(VID),
    ],
    ['deep link with text only', 'kinvale:?text=%EB%85%B8%EB%9E%98', text('노래')],
    ['plain words', '  some   band \n song ', text('some band song')],
    ['words around another site', 'one https://example.com/page two', text('one two')],
    ['look-alike host after the name', `https://youtube.com.evil.example/watch?v=${VID}`, null],
    ['look-alike host before the name', `https://notyoutube.com/watch?v=${VID} tune`, text('tune')],
    ['user part hiding the real host', `https://youtube.com@evil.example/watch?v=${VID}`, null],
    ['bare video id is a word, not a link', VID, text(VID)],
    ['blank', '   ', null],
    ['deep link without parameters', 'kinvale:', null],
  ])('%s', (_name, input, want) => {
    expect(classifyLink(input)).toEqual(want);
  });

  it('keeps the normalised link text', () => {
    expect(classifyLink(`https://YOUTU.BE/${VID}`)).toEqual({
      kind: 'video',
      videoId: VID,
      listId: '',
      url: `https://youtu.be/${VID}`,
    });
  });

  it('cuts a long text to its first 200 characters, whole code points', () => {
    const long = '가'.repeat(150) + '😀'.repeat(150);
    const got = classifyLink(long);
    expect(got?.kind).toBe('text');
    const query = got && got.kind === 'text' ? got.query : '';
    expect(Array.from(query)).toHaveLength(200);
    expect(query.endsWith('😀')).toBe(true);
  });
});
