// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({ translate: vi.fn(async () => ''), aiChatStream: vi.fn(() => ({ id: 1, done: new Promise<string>(() => {}) })) }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));
vi.mock('../lyrics/lyricsStore.svelte', () => import('../test/lyricsStub.svelte').then((m) => ({ lyricsStore: m.lyricsStub })));
vi.mock('../player/nowPlayingMeta.svelte', () => import('../test/lyricsTestStubs.svelte').then((m) => ({ nowPlayingMeta: m.metaStub })));

const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');
const { keyStatus } = await import('../services/keyStatus.svelte');
const { lyricsStub } = await import('../test/lyricsStub.svelte');
const { metaStub } = await import('../test/lyricsTestStubs.svelte');
const { cycleViewMode, initLyricsTranslation, lyricsTranslation, resetLyricsTranslation } = await import('../lyrics/lyricsTranslation.svelte');
const { setTabOwnList, tabHasOwnList, tabServices, ownListsSummary } = await import('../services/tabs');
const { serviceListItems, servicesOverviewItems, tabTranslationItems } = await import('../services/serviceMenus');
const { A, B, PROVIDERS } = await import('../test/testServices');

beforeEach(() => {
  settingsStore.s = { ...defaultSettings(), aiProviders: structuredClone(PROVIDERS), transServices: ['google', A], aiServices: [A] };
  keyStatus.has = {};
  lyricsStub.lines = [];
  metaStub.set('Artist', 'Song');
});
afterEach(() => {
  resetLyricsTranslation();
  vi.restoreAllMocks();
});

describe('own lists per tab', () => {
  it('copies the common list at that moment and keeps later changes apart', () => {
    setTabOwnList('lyrics', true);
    const s = settingsStore.s;
    s.transServices.push(B);
    expect(tabServices('lyrics')).toEqual(['google', A]);
    expect(tabServices('comments')).toEqual(['google', A, B]);
    expect([tabHasOwnList('lyrics'), tabHasOwnList('comments')]).toEqual([true, false]);
    expect(ownListsSummary()).toBe('가사 따로');
    setTabOwnList('facts', true);
    expect(ownListsSummary()).toBe('가사 따로 · 팩트 따로');
    setTabOwnList('lyrics', false);
    expect(s.transByTab).toEqual({ lyrics: null, comments: null, facts: ['google', A, B] });
    expect(tabServices('lyrics')).toBe(s.transServices);
  });
});

describe('the lyrics job', () => {
  function follow() {
    const run = vi.spyOn(lyricsTranslation, 'run');
    initLyricsTranslation();
    flushSync();
    return run;
  }

  it('runs on new text or a new order, never twice for the same text and list', () => {
    const run = follow();
    expect(run).not.toHaveBeenCalled();
    lyricsStub.lines = ['Hello', '', 'World'];
    flushSync();
    expect(run).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenLastCalledWith(['Hello', '', 'World'], ['google', A], 'Artist - Song (노래 가사)');

    const s = settingsStore.s;
    s.lyricsTransView = 'orig';
    flushSync();
    s.lyricsTransView = 'both';
    flushSync();
    lyricsStub.lines = ['Hello', '', 'World'];
    flushSync();
    expect(run).toHaveBeenCalledTimes(1);

    // An own copy of the same list is the same key; a reorder is not.
    setTabOwnList('lyrics', true);
    flushSync();
    expect(run).toHaveBeenCalledTimes(1);
    s.transByTab.lyrics!.reverse();
    flushSync();
    expect(run).toHaveBeenCalledTimes(2);
    expect(run).toHaveBeenLastCalledWith(['Hello', '', 'World'], [A, 'google'], 'Artist - Song (노래 가사)');
  });

  it('starts nothing for Korean lyrics or in "orig", and the first run when "orig" is left', () => {
    const run = follow();
    lyricsStub.lines = ['안녕하세요', '반가워요 hello'];
    flushSync();
    expect(run).not.toHaveBeenCalled();

    settingsStore.s.lyricsTransView = 'orig';
    lyricsStub.lines = ['Hello'];
    flushSync();
    expect(run).not.toHaveBeenCalled();
    cycleViewMode('lyrics');
    flushSync();
    expect(settingsStore.s.lyricsTransView).toBe('both');
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe('cycleViewMode', () => {
  it.each([
    ['lyrics', 'lyricsTransView'],
    ['comments', 'transView'],
  ] as const)('%s goes both, trans, orig and back', (group, key) => {
    const seen = [];
    for (let i = 0; i < 3; i++) {
      cycleViewMode(group);
      seen.push(settingsStore.s[key]);
    }
    expect(seen).toEqual(['trans', 'orig', 'both']);
  });
});

const labels = (items: { label?: string; kind?: string; sep?: boolean; hint?: string; disabled?: boolean }[]) =>
  items.map((i) => (i.sep ? '—' : `${i.kind === 'head' ? '# ' : ''}${i.label}${i.hint ? ` [${i.hint}]` : ''}${i.disabled ? ' (off)' : ''}`));

describe('servicesOverviewItems', () => {
  it('shows one numbered list when the translation list starts with the AI list', () => {
    settingsStore.s.aiServices = [A, 'prov:gone:x'];
    settingsStore.s.transServices = [A, 'google', 'deepl'];
    keyStatus.has = { deepl: false };
    expect(labels(servicesOverviewItems())).toEqual([
      '# AI · 번역 — 위가 먼저',
      '1. Model A',
      'x (gone) [못 씀] (off)',
      'DeepL [못 씀] (off)',
      '# 번역 전용',
      '2. Google',
      '—',
      'AI 순서 바꾸기',
      '번역 순서 바꾸기',
    ]);
  });

  it('shows two blocks otherwise, and a block per own list', () => {
    settingsStore.s.aiServices = [B];
    setTabOwnList('facts', true);
    expect(labels(servicesOverviewItems())).toEqual([
      '# AI — 위가 먼저',
      '1. Model B',
      '—',
      '# 번역 (공통) — 위가 먼저',
      '1. Google',
      '2. Model A',
      '—',
      '# 팩트 번역 (따로)',
      '1. Google',
      '2. Model A',
      '—',
      'AI 순서 바꾸기',
      '번역 순서 바꾸기',
    ]);
  });
});

describe('serviceListItems', () => {
  it('removes, moves up and adds in place, calling the handler after each change', () => {
    const list = ['google', A];
    const changed = vi.fn();
    const items = () => serviceListItems(list, changed);
    const find = (label: string) => items().find((i) => i.label === label)!;
    expect(labels(items())).toEqual([
      '# 사용 중 — 위가 먼저',
      '1. Google',
      '2. Model A',
      '# 추가할 수 있는 서비스',
      'MyMemory',
      'DeepL',
      'Papago',
      'Model B',
    ]);
    expect(find('1. Google').up).toBeUndefined();
    find('2. Model A').up!();
    expect(list).toEqual([A, 'google']);
    find('Model B').run!();
    find('2. Google').run!();
    expect(list).toEqual([A, B]);
    expect(changed).toHaveBeenCalledTimes(3);
    expect(labels(serviceListItems([], changed, true)).slice(2)).toEqual(['Model A', 'Model B']);
  });
});

describe('tabTranslationItems', () => {
  it('names the common list, and its toggle gives the tab its own copy', () => {
    const changed = vi.fn();
    const [nav, toggle, ...legend] = tabTranslationItems('comments', changed);
    expect([nav.hint, nav.tip, toggle.label, toggle.on]).toEqual([
      'Google, Model A · 공통',
      '가사 · 댓글 · 팩트 공통 목록 — 바꾸면 모두 바뀜',
      '댓글만 따로 정하기',
      false,
    ]);
    expect(labels(legend)).toEqual(['# 번역 색 — 위가 먼저', 'Google', 'Model A']);
    toggle.run!();
    expect(changed).toHaveBeenCalledTimes(1);
    const [ownNav, ownToggle] = tabTranslationItems('comments', changed);
    expect([ownNav.hint, ownNav.tip, ownToggle.on]).toEqual(['Google, Model A', '댓글만 따로 정한 목록', true]);
  });
});
