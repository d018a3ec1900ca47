// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { render, unmountAll } from '../test/mount';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    fetchLyrics: vi.fn(async () => {
      throw 'Not found: lrclib: Not found: lyrics not found';
    }),
    fetchSyncedLyrics: vi.fn(async () => {
      throw 'Not found: lrclib: no synced';
    }),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.metaStub })));
vi.mock('../player/playerStore.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ playerStore: m.playerStub })));

const { default: LyricsView } = await import('./LyricsView.svelte');
const { lyricsStore } = await import('./lyricsStore.svelte');
const { metaStub: meta, playerStub: player } = await import('../test/lyricsTestStubs.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const { lyricsTranslation } = await import('./lyricsTranslation.svelte');

const LRC = '[00:01.00]<b>not bold</b>\n[00:02.00]<00:02.00>Hel<00:02.50>lo <00:03.00>world\n[00:04.00]\n[00:05.00]last';

let target: HTMLElement;
const scrolls: unknown[] = [];

function show() {
  target = render(LyricsView);
}
const text = () => target.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const rows = () => [...target.querySelectorAll<HTMLElement>('[data-line]')];

beforeEach(() => {
  settingsStore.s = defaultSettings();
  meta.set('Artist', 'Song');
  player.current = { videoId: 'vid00000001' };
  player.time = 0;
  player.playing = false;
  player.seek.mockClear();
  player.play.mockClear();
  lyricsStore.key = 'artist|song';
  lyricsStore.hits = [];
  lyricsStore.sites = {};
  lyricsStore.syncMiss = '';
  lyricsStore.syncBusy = false;
  lyricsTranslation.clear();
  scrolls.length = 0;
  HTMLElement.prototype.scrollTo = function (options?: ScrollToOptions | number) {
    scrolls.push(options);
  } as typeof HTMLElement.prototype.scrollTo;
});

afterEach(unmountAll);

describe('LyricsView states', () => {
  it('asks for a song without a track', () => {
    player.current = null;
    show();
    expect(text()).toBe('🎤 곡을 재생하면 가사가 여기에 나옵니다');
  });

  it('shows the query while the sites are asked, then offers a new search', async () => {
    lyricsStore.sites = { lrclib: 'loading' };
    show();
    expect(text()).toBe('「Artist – Song」 가사를 찾는 중…');
    lyricsStore.sites = { lrclib: 'none' };
    flushSync();
    expect(text()).toBe('🔍 가사를 찾지 못했습니다 「Artist – Song」 다시 검색');
    target.querySelector<HTMLButtonElement>('button.again')!.click();
    await vi.waitFor(() => expect(api.fetchLyrics).toHaveBeenCalledWith('Artist', 'Song', 'lrclib'));
  });
});

describe('LyricsView lines', () => {
  beforeEach(() => {
    lyricsStore.hits = [{ site: 'lrclib', plain: '', synced: LRC, url: 'https://lrclib.example/api/get' }];
  });

  it('draws lyrics as text and marks the current line, past lines, blanks and sung words', () => {
    player.time = 2.6;
    show();
    expect(target.querySelector('b')).toBeNull();
    expect(rows()[0].textContent?.trim()).toBe('<b>not bold</b>');
    expect(rows().map((r) => [...r.classList].filter((c) => c !== 'line' && !c.startsWith('svelte')).join(' '))).toEqual([
      'past',
      'current',
      'blank',
      '',
    ]);
    const marks = () => [...rows()[1].querySelectorAll('span')].map((s) => `${s.textContent}:${s.className.replace(/svelte-\S+/, '').trim()}`);
    expect(marks()).toEqual(['Hel:sung', 'lo :now', 'world:']);
    player.time = 2.95;
    flushSync();
    expect(marks()).toEqual(['Hel:sung', 'lo :sung', 'world:now']);
  });

  it('seeks on a click and also plays on a double click', () => {
    show();
    rows()[3].click();
    expect(player.seek).toHaveBeenLastCalledWith(5);
    rows()[1].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(player.play).toHaveBeenCalledTimes(1);
  });

  it('keeps the current line in view only while lyricsFlow is on, and starts a new song at the top', () => {
    // Rows 40 px apart below the list's top.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.dataset.line === undefined ? 0 : 40 * Number(this.dataset.line);
      return { top, bottom: top + 40, left: 0, right: 100, width: 100, height: 40, x: 0, y: top, toJSON: () => ({}) };
    });
    settingsStore.s.lyricsFlow = false;
    show();
    player.time = 4.5;
    flushSync();
    player.time = 5.5;
    flushSync();
    expect(scrolls).toEqual([]);
    settingsStore.s.lyricsFlow = true;
    flushSync();
    expect(scrolls).toEqual([{ top: 120, behavior: 'smooth' }]);
    const list = target.querySelector<HTMLElement>('[data-lyrics-view]')!;
    list.scrollTop = 300;
    lyricsStore.key = 'other|song';
    flushSync();
    expect(list.scrollTop).toBe(0);
    rect.mockRestore();
  });

  it('puts translations under the lines and hides the originals in the translation-only mode', () => {
    lyricsTranslation.results = { google: ['안 굵게', '안녕 세상', '', '마지막'] };
    show();
    expect(rows()[1].textContent?.replace(/\s+/g, ' ').trim()).toBe('Hello world 안녕 세상');
    expect(rows()[2].querySelector('.trans')).toBeNull();
    expect(text()).toContain('· 번역: Google');
    settingsStore.s.lyricsTransView = 'trans';
    flushSync();
    expect(rows()[1].textContent?.trim()).toBe('안녕 세상');
    settingsStore.s.lyricsTransView = 'orig';
    flushSync();
    expect(target.querySelector('.trans')).toBeNull();
  });
});

describe('LyricsView source line', () => {
  it.each<[string, boolean, '' | 'none' | 'down', string]>([
    ['busy', true, '', '출처: lyricsovh · 싱크 가사 찾는 중…'],
    ['down', false, 'down', '출처: lyricsovh · 싱크 가사 서버 응답 없음 다시 시도'],
    ['none', false, 'none', '출처: lyricsovh · 싱크 가사 없음 다시 시도'],
    ['nothing to say', false, '', '출처: lyricsovh'],
  ])('plain lyrics with the synced lookup %s', (_name, busy, miss, line) => {
    lyricsStore.hits = [{ site: 'lyricsovh', plain: 'one\ntwo', synced: '', url: '' }];
    lyricsStore.syncBusy = busy;
    lyricsStore.syncMiss = miss;
    show();
    expect(target.querySelector('.source')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(line);
  });

  it('retries the synced lookup from the link', async () => {
    lyricsStore.hits = [{ site: 'lyricsovh', plain: 'one', synced: '', url: '' }];
    lyricsStore.syncMiss = 'down';
    show();
    target.querySelector<HTMLButtonElement>('button.link')!.click();
    await vi.waitFor(() => expect(api.fetchSyncedLyrics).toHaveBeenCalledWith('Artist', 'Song'));
  });
});
