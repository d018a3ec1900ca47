import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem } from '../shell/layout.svelte';

const api = await vi.hoisted(async () => (await import('../test/commandApiFake')).fakeCommandApi({ fetchLyrics: vi.fn(), fetchSyncedLyrics: vi.fn() }));
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.metaStub })));
vi.mock('../player/playerStore.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ playerStore: m.playerStub })));

const { lineItems, lyricsItems, offsetText, sourceItems } = await import('./lyricsMenu');
const { lyricsStore } = await import('./lyricsStore.svelte');
const { playerStub: player } = await import('../test/lyricsTestStubs.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const { layoutState } = await import('../shell/layout.svelte');
const { tabTranslationItems } = await import('../services/serviceMenus');

const labels = (items: MenuItem[]) => items.map((i) => (i.sep ? '—' : i.label));
const find = (items: MenuItem[], label: string) => items.find((i) => i.label === label)!;
const LRC = '[00:01.00]one\n[00:03.00]two';

beforeEach(() => {
  settingsStore.s = defaultSettings();
  settingsStore.s.lyricsSites = ['lrclib', 'lyricsovh', 'genius'];
  player.current = { videoId: 'vid00000001' };
  player.time = 0;
  lyricsStore.hits = [];
  lyricsStore.sites = {};
});

describe('the source menu', () => {
  it('marks each enabled site by its state and lets only found ones be chosen', () => {
    lyricsStore.hits = [
      { site: 'lyricsovh', plain: 'one', synced: '', url: 'https://ovh.example/x' },
      { site: 'lrclib', plain: '', synced: LRC, url: 'https://lrclib.example/x' },
    ];
    lyricsStore.sites = { lrclib: 'ok', lyricsovh: 'ok', genius: 'loading' };
    const items = sourceItems();
    expect(labels(items)).toEqual(['lrclib', 'lyricsovh', 'genius', '—', '다시 찾기', '가사 페이지 열기']);
    expect(items.slice(0, 3).map((i) => [i.hint, !!i.checked, !!i.disabled])).toEqual([
      ['♪ 싱크', true, false],
      [undefined, false, false],
      ['찾는 중', false, true],
    ]);
    find(items, 'lyricsovh').run!();
    expect(settingsStore.s.lyricsPick).toEqual({ vid00000001: 'lyricsovh' });
    expect(find(sourceItems(), 'lyricsovh').checked).toBe(true);
  });

  it('has no page to open without a shown hit', () => {
    lyricsStore.sites = { lrclib: 'none' };
    expect(labels(sourceItems())).toEqual(['lrclib', 'lyricsovh', 'genius', '—', '다시 찾기']);
    expect(sourceItems()[0].hint).toBe('없음');
  });
});

describe('the lyrics menu', () => {
  it.each<[string, string, string[]]>([
    ['nothing found', '', ['가사 출처', '—', '글자 크기']],
    ['Korean plain lyrics', '안녕하세요 반가워요', ['가사 출처', '—', '글자 크기']],
    ['English plain lyrics', 'hello there', ['가사 출처', '(translation)', '번역은 하나만', '—', '글자 크기']],
  ])('%s', (_name, plain, expected) => {
    if (plain) lyricsStore.hits = [{ site: 'lrclib', plain, synced: '', url: '' }];
    const got = labels(lyricsItems()).filter((l) => l !== '집중 읽기 — 글만 전체 화면');
    // The lyrics tab's translation entries sit between the source row and the single switch.
    const translation = labels(tabTranslationItems('lyrics', () => {}));
    expect(got).toEqual(expected.flatMap((l) => (l === '(translation)' ? translation : [l])));
    expect(lyricsItems()[0].hint).toBe(plain ? 'lrclib' : '없음');
  });

  it('offers karaoke settings and the sync step for synced lyrics', () => {
    lyricsStore.hits = [{ site: 'lrclib', plain: '', synced: LRC, url: '' }];
    const items = lyricsItems();
    expect(labels(items)).toEqual(expect.arrayContaining(['가라오케', '지금 줄을 같은 높이에', '싱크']));
    const step = find(items, '싱크');
    expect(step.value).toBe('0.0초');
    step.plus!();
    step.plus!();
    expect(find(lyricsItems(), '싱크').value).toBe('+0.4초');
    step.minus!();
    step.minus!();
    step.minus!();
    expect(find(lyricsItems(), '싱크').value).toBe('-0.2초');
    find(items, '지금 줄을 같은 높이에').run!();
    expect(settingsStore.s.lyricsFlow).toBe(false);
  });
});

describe('the line menu', () => {
  it('moves and syncs only synced lines, and shows the new offset', () => {
    lyricsStore.hits = [{ site: 'lrclib', plain: '', synced: LRC, url: '' }];
    expect(labels(lineItems(1))).toEqual(['이 줄로 이동', '지금 들리는 줄로 싱크 맞추기', '이 줄 복사', '가사 전체 복사']);
    player.time = 1.5;
    find(lineItems(1), '지금 들리는 줄로 싱크 맞추기').run!();
    expect(settingsStore.s.lyricsOffsets).toEqual({ vid00000001: 1.45 });
    expect(layoutState.toasts[0]?.text).toBe('싱크 +1.4s');
    lyricsStore.hits = [{ site: 'lrclib', plain: 'one\ntwo', synced: '', url: '' }];
    expect(labels(lineItems(1))).toEqual(['이 줄 복사', '가사 전체 복사']);
  });

  it.each<[number, string]>([
    [0, '0.0'],
    [0.25, '+0.3'],
    [-1.2, '-1.2'],
    [12, '+12.0'],
  ])('offset %s reads %s', (seconds, text) => {
    expect(offsetText(seconds)).toBe(text);
  });
});
