// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, settle, unmountAll } from '../test/mount';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({
    songFacts: vi.fn(),
    knowledge: vi.fn(),
    trackAlbum: vi.fn(),
    ytVideoMeta: vi.fn(),
    albumArt: vi.fn(),
  }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { default: FactsTabView } = await import('./FactsTabView.svelte');
const { playerStore } = await import('../player/playerStore.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { openExternal } = await import('../shell/commandApi');
const { factsStore } = await import('./factsStore.svelte');
const { factsMenuItems } = await import('./factsMenu');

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

  it("shows each item's translated lines in the tab's service order, one with the single setting", async () => {
    playerStore.load([{ key: 'k2', videoId: 'vid00000002', title: 'Quiet Hours - Open Roads', channel: 'Quiet Hours', thumb: '', src: { kind: 'search', name: 'x' } }]);
    api.songFacts.mockResolvedValue({ source: 'songtell', sourceUrl: '', facts: ['First fact', 'Second fact'] });
    settingsStore.s.transByTab = { ...settingsStore.s.transByTab, facts: ['mymemory', 'google'] };
    target = render(FactsTabView);
    await settle();
    const job = factsStore.sections.find((x) => x.state === 'ok')!.trans;
    // Finished answers, so nothing is sent; an empty line and a copy of the source are left out.
    job.status = { google: 'ok', mymemory: 'ok' };
    job.results = { google: ['첫 사실', ''], mymemory: ['첫 사실 (M)', 'Second fact'] };
    const rows = () =>
      [...target.querySelectorAll('li')].map((li) => ({
        orig: li.querySelector('.orig')?.textContent ?? null,
        trans: [...li.querySelectorAll('.trans')].map((t) => `${t.getAttribute('title')}: ${t.textContent!.trim()}`),
      }));
    const cases = [
      { view: 'both', single: false, want: [{ orig: 'First fact', trans: ['MyMemory: 첫 사실 (M)', 'Google: 첫 사실'] }, { orig: 'Second fact', trans: [] }] },
      { view: 'both', single: true, want: [{ orig: 'First fact', trans: ['MyMemory: 첫 사실 (M)'] }, { orig: 'Second fact', trans: [] }] },
      { view: 'trans', single: true, want: [{ orig: null, trans: ['MyMemory: 첫 사실 (M)'] }, { orig: 'Second fact', trans: [] }] },
      { view: 'orig', single: false, want: [{ orig: 'First fact', trans: [] }, { orig: 'Second fact', trans: [] }] },
    ] as const;
    for (const c of cases) {
      settingsStore.s.transView = c.view;
      settingsStore.s.transSingle = c.single;
      await settle();
      expect(rows(), `${c.view}, single ${c.single}`).toEqual(c.want);
    }
    settingsStore.s.transByTab = { ...settingsStore.s.transByTab, facts: null };
  });

  it('offers "다시 찾기" only while a song is current, though the last answers stay', async () => {
    playerStore.load([{ key: 'k3', videoId: 'vid00000003', title: 'Quiet Hours - Low Tide', channel: 'Quiet Hours', thumb: '', src: { kind: 'search', name: 'x' } }]);
    target = render(FactsTabView);
    await settle();
    const again = () => factsMenuItems().find((i) => 'label' in i && i.label === '다시 찾기') as { disabled?: boolean; run: () => void };
    expect(again().disabled).toBe(false);
    playerStore.load([]);
    await settle();
    expect(factsStore.key).not.toBe('');
    expect(again().disabled).toBe(true);
    const asked = api.songFacts.mock.calls.length;
    factsStore.reload();
    expect(api.songFacts.mock.calls.length).toBe(asked);
  });
});
