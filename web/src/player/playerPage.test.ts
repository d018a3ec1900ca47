// The player page's script (public/player.html) run against a stand-in YT.Player, with its
// timer and clock driven by the test.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const html = readFileSync(resolve(__dirname, '../../public/player.html'), 'utf8');
const code = /<script>([\s\S]*)<\/script>/.exec(html)![1];

type Msg = Record<string, unknown>;
const A = 'aaaaaaaaaaa';
const B = 'bbbbbbbbbbb';

class FakePlayer {
  calls: unknown[][] = [];
  throwing = new Set<string>();
  t = 0;
  d = 0;
  frac = 0;
  muted = false;
  data: { video_id?: string; title?: string; author?: string } = {};
  events: Record<string, (e: unknown) => void>;
  constructor(
    public el: string,
    public opts: { playerVars: Record<string, unknown>; videoId?: string; events: Record<string, (e: unknown) => void> },
  ) {
    this.events = opts.events;
  }
  private call(name: string, args: unknown[], value?: unknown) {
    this.calls.push([name, ...args]);
    if (this.throwing.has(name)) throw new Error(name);
    return value;
  }
  cueVideoById(...a: unknown[]) { return this.call('cueVideoById', a); }
  loadVideoById(...a: unknown[]) { return this.call('loadVideoById', a); }
  playVideo() { return this.call('playVideo', []); }
  pauseVideo() { return this.call('pauseVideo', []); }
  stopVideo() { return this.call('stopVideo', []); }
  seekTo(...a: unknown[]) { return this.call('seekTo', a); }
  setPlaybackRate(...a: unknown[]) { return this.call('setPlaybackRate', a); }
  mute() { this.muted = true; return this.call('mute', []); }
  unMute() { this.muted = false; return this.call('unMute', []); }
  isMuted() { return this.call('isMuted', [], this.muted); }
  setVolume(...a: unknown[]) { return this.call('setVolume', a); }
  getCurrentTime() { if (this.throwing.has('getCurrentTime')) throw new Error('t'); return this.t; }
  getDuration() { if (this.throwing.has('getDuration')) throw new Error('d'); return this.d; }
  getVideoLoadedFraction() { return this.frac; }
  getVideoData() { if (this.throwing.has('getVideoData')) throw new Error('data'); return this.data; }
}

/** One page instance: `send` delivers a message, `tick(ms)` moves the clock and runs the timer. */
function openPage(query = '') {
  const win = new EventTarget() as EventTarget & { onYouTubeIframeAPIReady?: () => void };
  const posts: Msg[] = [];
  const scripts: { src?: string }[] = [];
  let now = 10_000;
  let timer: () => void = () => {};
  let player: FakePlayer | null = null;
  const YT = {
    Player: function (el: string, opts: FakePlayer['opts']) {
      player = new FakePlayer(el, opts);
      return player;
    },
  };
  new Function('window', 'document', 'location', 'parent', 'setInterval', 'Date', 'YT', code)(
    win,
    { createElement: () => ({}), head: { appendChild: (s: { src?: string }) => scripts.push(s) } },
    { search: query, origin: 'http://localhost:5555' },
    { postMessage: (m: Msg, target: string) => posts.push({ ...m, target }) },
    (f: () => void) => (timer = f),
    { now: () => now },
    YT,
  );
  const page = {
    posts,
    scripts,
    get player() {
      return player!;
    },
    apiReady() {
      win.onYouTubeIframeAPIReady?.();
      return page;
    },
    ready() {
      player!.events.onReady({});
      return page;
    },
    state(s: number) {
      player!.events.onStateChange({ data: s });
    },
    send(data: unknown) {
      win.dispatchEvent(Object.assign(new Event('message'), { data }));
    },
    tick(ms = 250) {
      now += ms;
      timer();
    },
    calls: (name?: string) => player!.calls.filter((c) => !name || c[0] === name),
    sent: (tt: string) => posts.filter((m) => m.tt === tt),
  };
  return page;
}

describe('player page start-up', () => {
  it('adds the API script and makes the player with its variables; query v, autoplay and start', () => {
    const cases: [string, Record<string, unknown>, string | undefined][] = [
      ['', { autoplay: 0 }, undefined],
      [`?v=${A}&autoplay=1&start=42s`, { autoplay: 1, start: 42 }, A],
      ['?v=short&autoplay=yes&start=-5', { autoplay: 0 }, undefined],
    ];
    for (const [query, vars, videoId] of cases) {
      const page = openPage(query).apiReady();
      expect(page.scripts.map((s) => s.src)).toEqual(['https://www.youtube.com/iframe_api']);
      expect(page.player.el).toBe('p');
      expect(page.player.opts.videoId).toBe(videoId);
      expect(page.player.opts.playerVars).toEqual({
        rel: 0, modestbranding: 1, playsinline: 1, iv_load_policy: 3, fs: 1,
        origin: 'http://localhost:5555', widget_referrer: 'http://localhost:5555', ...vars,
      });
    }
  });

  it('keeps only the last load and the volume before ready, and drops the rest', () => {
    const page = openPage().apiReady();
    page.send({ tt: 'load', v: A, start: 5 });
    page.send({ tt: 'vol', v: 40 });
    for (const tt of ['play', 'pause', 'stop']) page.send({ tt });
    page.send({ tt: 'seek', t: 9 });
    page.send({ tt: 'rate', r: 2 });
    page.send({ tt: 'load', v: B, start: '7', autoplay: false });
    page.tick(2000);
    expect(page.sent('diag')).toEqual([{ tt: 'diag', k: 'tickgap', ms: 2000, v: B, target: '*' }]);
    expect(page.calls()).toEqual([]);
    page.ready();
    expect(page.calls()).toEqual([
      ['isMuted'],
      ['setVolume', 40],
      ['cueVideoById', { videoId: B, startSeconds: 7 }],
      ['isMuted'],
      ['setVolume', 40],
    ]);
    expect(page.posts[page.posts.length - 1]).toEqual({ tt: 'ready', v: B, target: '*' });
  });
});

describe('player page messages', () => {
  function ready() {
    const page = openPage().apiReady().ready();
    page.player.calls = [];
    return page;
  }

  it('mutes for volume 0, unmutes for a later volume, and ignores volumes that are no number', () => {
    const page = ready();
    page.send({ tt: 'vol', v: 0 });
    page.send({ tt: 'vol', v: 40 });
    page.send({ tt: 'vol', v: '50' });
    expect(page.calls()).toEqual([['mute'], ['isMuted'], ['unMute'], ['setVolume', 40]]);
  });

  it('plays a cued video by loading it at the cue position; a seek before only moves that position', () => {
    const page = ready();
    page.send({ tt: 'load', v: A, start: 30, autoplay: false });
    page.state(5);
    page.send({ tt: 'seek', t: 12 });
    page.send({ tt: 'play' });
    page.send({ tt: 'stop' });
    page.state(5);
    page.send({ tt: 'play' });
    expect(page.calls().filter((c) => c[0] !== 'isMuted' && c[0] !== 'setVolume')).toEqual([
      ['cueVideoById', { videoId: A, startSeconds: 30 }],
      ['loadVideoById', { videoId: A, startSeconds: 12 }],
      ['stopVideo'],
      ['loadVideoById', { videoId: A, startSeconds: 0 }],
    ]);
  });

  it('plays a loaded video that has not started with playVideo, and keeps a seek for when it starts', () => {
    const page = ready();
    page.send({ tt: 'load', v: A, start: '', autoplay: true });
    page.send({ tt: 'play' });
    page.send({ tt: 'seek', t: 40 });
    expect(page.calls('seekTo')).toEqual([]);
    page.state(3);
    page.state(1);
    page.send({ tt: 'seek', t: 50 });
    page.send({ tt: 'rate', r: 1.5 });
    page.send({ tt: 'rate', r: 'fast' });
    expect(page.calls().filter((c) => !['isMuted', 'setVolume'].includes(c[0] as string))).toEqual([
      ['loadVideoById', { videoId: A, startSeconds: 0 }],
      ['playVideo'],
      ['seekTo', 40, true],
      ['seekTo', 50, true],
      ['setPlaybackRate', 1.5],
    ]);
  });

  it('ignores messages that are no object, have no type, or name no video', () => {
    const page = ready();
    for (const data of ['play', null, 7, {}, { tt: '' }, { tt: 'load', v: 'short' }, { tt: 'load' }, { tt: 'dance' }]) page.send(data);
    expect(page.calls()).toEqual([]);
    page.tick();
    expect(page.posts.filter((m) => m.tt !== 'ready')).toEqual([]);
  });

  it('reports state with the seconds buffered ahead, and meta when playing', () => {
    const page = ready();
    page.send({ tt: 'load', v: A });
    Object.assign(page.player, { frac: 0.5, d: 100, t: 19.96, data: { video_id: A, title: 'T', author: 'Au' } });
    page.state(1);
    page.player.throwing.add('getDuration');
    page.state(2);
    expect(page.posts.slice(-3)).toEqual([
      { tt: 'state', s: 1, buf: 30, v: A, target: '*' },
      { tt: 'meta', title: 'T', author: 'Au', v: A, target: '*' },
      { tt: 'state', s: 2, buf: -1, v: A, target: '*' },
    ]);
    page.player.events.onError({ data: 150 });
    page.player.events.onPlaybackQualityChange({ data: 'hd720' });
    expect(page.posts.slice(-2)).toEqual([
      { tt: 'err', code: 150, v: A, target: '*' },
      { tt: 'diag', k: 'q', q: 'hd720', v: A, target: '*' },
    ]);
  });
});

describe('player page timer', () => {
  function playing(id = A) {
    const page = openPage().apiReady().ready();
    page.send({ tt: 'load', v: id });
    page.player.d = 200;
    return page;
  }

  it('posts no time until the player has started and reports the new video', () => {
    const page = playing();
    page.player.data = { video_id: B };
    page.player.t = 77;
    page.tick();
    page.state(3);
    page.tick();
    expect(page.sent('time')).toEqual([]);
    page.player.data = { video_id: A };
    page.player.t = 1.5;
    page.tick();
    expect(page.sent('time')).toEqual([{ tt: 'time', t: 1.5, d: 200, v: A, target: '*' }]);
    page.state(5);
    page.tick();
    expect(page.sent('time')).toHaveLength(1);
  });

  it.each([
    [2000, [2000]],
    [1500, []],
    [1501, [1501]],
  ])('a tick %i ms after the previous one posts tickgap %j', (gap, want) => {
    const page = playing();
    page.tick(gap);
    expect(page.sent('diag').map((m) => m.ms)).toEqual(want);
  });

  it('reports a standstill of 500 ms or more once, when playback moves again', () => {
    const page = playing();
    page.player.data = { video_id: A };
    page.state(1);
    const positions = [1, 1.2, 1.21, 1.22, 1.22, 1.5, 1.7, 1.72, 1.8];
    for (const t of positions) {
      page.player.t = t;
      page.tick();
    }
    // Still from 1.2 (third tick) until 1.5: three ticks of 250 ms; then under 500 ms.
    expect(page.sent('diag')).toEqual([{ tt: 'diag', k: 'stall', ms: 750, t: 1.5, buf: -1.5, v: A, target: '*' }]);
  });

  it('drops a standstill that ends by leaving the playing state', () => {
    const page = playing();
    page.state(1);
    for (const t of [2, 2, 2, 2, 2]) {
      page.player.t = t;
      page.tick();
    }
    page.state(2);
    page.tick();
    page.state(1);
    page.player.t = 3;
    page.tick();
    expect(page.sent('diag')).toEqual([]);
  });

  it('carries on when the player throws', () => {
    const page = playing();
    page.player.data = { video_id: A };
    page.state(1);
    for (const name of ['getCurrentTime', 'getVideoData', 'setVolume', 'playVideo']) page.player.throwing.add(name);
    page.send({ tt: 'vol', v: 30 });
    page.send({ tt: 'play' });
    page.tick();
    page.player.throwing.clear();
    page.player.t = 4;
    page.tick();
    expect(page.sent('time').at(-1)).toEqual({ tt: 'time', t: 4, d: 200, v: A, target: '*' });
  });
});
