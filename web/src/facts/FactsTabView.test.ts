import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, settle, unmountAll } from '../test/mount';

const api = await vi.hoisted(async () =>
  (await import('../shell/commandApiFake')).fakeCommandApi({
    songFacts: vi.fn(),
    knowledge: vi.fn(),
    trackAlbum: vi.fn(),
    ytVideoMeta: vi.fn(),
    albumArt: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../shell/commandApiFake').then((m) => m.commandApiModule(api)));

const { default: FactsTabView } = await import('./FactsTabView.svelte');
const { playerStore } = await import('../player/playerStore.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { openExternal } = await import('../shell/commandApi');

// jsdom measures nothing; the candidate bar's scroll shading only needs the observer to exist.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
};

let target: HTMLElement;

beforeEach(() => {
  api.songFacts.mockReset().mockResolvedValue({ source: 'songtell', sourceUrl: 'javascript:alert(1)', facts: ['<img src=x onerror="window.hit=1"> is a line'] });
  api.knowledge.mockReset().mockRejectedValue('Not found: no match');
  api.trackAlbum.mockReset().mockResolvedValue(null);
  api.ytVideoMeta.mockReset().mockRejectedValue('offline');
  settingsStore.s.factsProviders = ['songtell'];
  settingsStore.s.knowledgeProviders = ['wikipedia-en'];
  settingsStore.s.transView = 'orig';
});

afterEach(unmountAll);

describe('FactsTabView', () => {
  it('says what it is for without a current track', async () => {
    playerStore.load([]);
    target = render(FactsTabView);
    await settle();
    expect(target.textContent).toContain('곡을 재생하면 배경·의미·트리비아가 여기에 나옵니다');
    expect(api.songFacts).not.toHaveBeenCalled();
  });

  it('draws outside texts as text and hands links to the shell, which refuses other schemes', async () => {
    playerStore.load([{ key: 'k1', videoId: 'vid00000001', title: 'Quiet Hours - Harbor Lights', channel: 'Quiet Hours', thumb: '', src: { kind: 'search', name: 'x' } }]);
    target = render(FactsTabView);
    await settle();
    expect(api.songFacts).toHaveBeenCalled();
    expect(target.querySelector('img[src="x"]')).toBeNull();
    expect(target.textContent).toContain('<img src=x onerror="window.hit=1"> is a line');
    expect([...target.querySelectorAll('.cand')].map((b) => b.classList.contains('on'))).toContain(true);
    target.querySelector<HTMLButtonElement>('button.open')!.click();
    expect(openExternal).toHaveBeenCalledWith('javascript:alert(1)');
  });
});
