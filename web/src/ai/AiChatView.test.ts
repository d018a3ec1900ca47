// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const api = await vi.hoisted(async () =>
  (await import('../test/commandApiFake')).fakeCommandApi({ ytVideoMeta: vi.fn(), aiCancel: vi.fn(async () => null) }),
);
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
};

const { default: AiChatView } = await import('./AiChatView.svelte');
const { aiChatStore, killService } = await import('./aiChatStore.svelte');
const { playerStore } = await import('../player/playerStore.svelte');
const { nowPlayingMeta } = await import('../player/nowPlayingMeta.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { layoutState } = await import('../shell/layout.svelte');
import type { AnswerCard, ChatThread, ChatTurn } from './chatTypes';
import type { MenuItem } from '../shell/layout.svelte';

const A = 'prov:alpha:m1';
const B = 'prov:beta:m2';

function card(tag: string, fields: Partial<AnswerCard> = {}): AnswerCard {
  return { tag, label: tag.split(':')[1], text: '', reasoning: '', state: 'wait', error: '', startedAt: 0, ms: 0, chatId: 0, pinned: false, open: false, ...fields };
}
function turn(id: string, q: string, cards: AnswerCard[]): ChatTurn {
  return { id, q, sent: q, cards, run: 0, at: 1 };
}
/** Shows one free thread of the given turns, the way the store holds it once ready. */
function showThread(turns: ChatTurn[], key = 'q:1'): ChatThread {
  aiChatStore.threads = [{ key, label: turns[0].q, promptId: '', turns, at: 1 }];
  aiChatStore.openKey = key;
  aiChatStore.forTrack = nowPlayingMeta.trackId;
  flushSync();
  return aiChatStore.threads[0];
}

let target: HTMLElement;
let app: ReturnType<typeof mount> | null = null;
const $ = <T extends Element = HTMLElement>(sel: string) => target.querySelector<T & HTMLElement>(sel);
const $$ = (sel: string) => [...target.querySelectorAll<HTMLElement>(sel)];
const menuLabels = () => {
  const items = layoutState.menu?.items;
  return (typeof items === 'function' ? items() : (items ?? [])).map((i: MenuItem) => i.label ?? (i.sep ? '—' : ''));
};

beforeEach(() => {
  settingsStore.s.aiMode = 'single';
  settingsStore.s.aiServices = [A, B];
  settingsStore.s.aiKilled = [];
  settingsStore.s.aiMarkdown = true;
  playerStore.load([{ key: 'k1', videoId: 'vid00000001', title: 'Quiet Hours - Harbor Lights', channel: 'Quiet Hours', thumb: '', src: { kind: 'search', name: 'x' } }]);
  aiChatStore.threads = [];
  aiChatStore.openKey = '';
  aiChatStore.pending = '';
  target = document.createElement('div');
  document.body.append(target);
  app = mount(AiChatView, { target });
  flushSync();
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  target.remove();
  layoutState.closeMenu();
});

describe('AiChatView', () => {
  it('shows the end of the reasoning until the answer text arrives', () => {
    const reasoning = 'a'.repeat(100) + 'b'.repeat(400);
    const t = showThread([turn('t1', '질문 하나', [card(A, { state: 'stream', reasoning, open: true })])]);
    expect($('.reason')!.textContent).toBe('b'.repeat(400));
    expect($('.md')).toBeNull();

    t.turns[0].cards[0].text = '답의 시작';
    flushSync();
    expect($('.reason')).toBeNull();
    expect($('.md')!.textContent).toContain('답의 시작');
  });

  it('in "single" shows the first service folded while both stream, and expands one turn on request', () => {
    const t = showThread([
      turn('t1', '처음 질문', [card(A, { state: 'done', text: '첫 답 A', open: true }), card(B, { state: 'done', text: '첫 답 B' })]),
      turn('t2', '이어 묻기', [card(A, { state: 'stream' }), card(B, { state: 'stream', text: 'B가 먼저' })]),
    ]);
    const second = () => $$('.turn')[1];
    // Both stream: the higher-priority card shows, folded until its text comes.
    expect([...second().querySelectorAll('.card')].map((c) => c.getAttribute('data-tag'))).toEqual([A]);
    expect(second().querySelector('.card')!.classList.contains('closed')).toBe(false);
    expect(second().querySelector('.card .body')).toBeNull();
    expect(second().querySelector('.wait')).toBeNull();
    const more = [...second().querySelectorAll('button')].find((b) => b.textContent!.trim() === '다른 답 1개 보기')!;
    expect(more).toBeTruthy();

    more.click();
    flushSync();
    expect([...second().querySelectorAll('.card')].map((c) => c.getAttribute('data-tag'))).toEqual([A, B]);
    expect(second().textContent).not.toContain('다른 답');
    // The first turn stays as the mode draws it.
    expect($$('.turn')[0].querySelectorAll('.card')).toHaveLength(1);
    expect($$('.turn')[0].textContent).toContain('다른 답 1개 보기');

    t.turns[1].cards[0].text = 'A의 답';
    t.turns[1].cards[0].open = true;
    flushSync();
    expect(second().querySelector('.card[data-tag="prov:alpha:m1"] .md')!.textContent).toContain('A의 답');
  });

  it('shows the waiting line only while every card still waits', () => {
    const t = showThread([turn('t1', '질문', [card(A), card(B)])]);
    expect($('.turn .wait')!.textContent!.trim()).toBe('응답 대기 중… (2곳)');
    expect($$('.card')).toHaveLength(0);

    t.turns[0].cards[1].state = 'stream';
    flushSync();
    expect($('.turn .wait')).toBeNull();
    expect($$('.card')).toHaveLength(1);
  });

  it('never draws a failed card as an answer and sums the failures up', () => {
    settingsStore.s.aiMode = 'all';
    const t = showThread([
      turn('t1', '질문', [card(A, { state: 'err', error: 'LLM HTTP 503: busy' }), card(B, { state: 'done', text: '답', ms: 1234 })]),
    ]);
    expect($$('.card').map((c) => c.dataset.tag)).toEqual([B]);
    expect($('.card .ms')!.textContent).toBe('1.2s');
    // No provider "alpha" is configured: the short label falls back to the model.
    expect($('.errsum .text')!.textContent).toBe('m1 응답 없음');
    expect($('.errsum')!.title).toContain('— LLM HTTP 503: busy');
    expect(target.textContent).not.toContain('답을 받지 못했어요');

    $('.errsum')!.click();
    expect(layoutState.menu?.title).toBe('응답 없음');
    const items = (layoutState.menu!.items as () => MenuItem[])();
    expect(items.map((i) => [i.kind ?? '', i.label])).toEqual([
      ['head', 'alpha'],
      ['', 'HTTP 503: busy'],
      ['', '다시 시도'],
      ['', '앞으로 끄기'],
    ]);
    expect(items[1]).toMatchObject({ disabled: true, small: true, tip: 'LLM HTTP 503: busy' });

    t.turns[0].cards[1] = card(B, { state: 'err', error: '' });
    flushSync();
    expect($$('.card')).toHaveLength(0);
    expect($('.errsum .text')!.textContent).toBe('2곳 응답 없음');
    expect(target.textContent).toContain('답을 받지 못했어요');
    expect([...target.querySelectorAll('button')].some((b) => b.textContent!.trim() === '다시 시도')).toBe(true);
  });

  it('offers the switched-off services on a right-click in empty space only', () => {
    settingsStore.s.aiServices = [A];
    settingsStore.s.aiKilled = [{ tag: B, at: 1 }];
    showThread([turn('t1', '질문', [card(A, { state: 'done', text: '답' })])]);
    $('.card .head')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(layoutState.menu?.title).toBe('alpha');
    layoutState.closeMenu();

    $('.cards')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(layoutState.menu?.title).toBe('AI 프로바이더');
    expect(menuLabels()).toEqual(['끈 프로바이더 — 눌러서 다시 켜기', 'm2 (beta)']);

    // Two switched off: "모두 다시 켜기" puts each back where it was.
    const C = 'prov:gamma:m3';
    settingsStore.s.aiServices = [A, B, C];
    settingsStore.s.aiKilled = [];
    killService(B);
    killService(C);
    expect(settingsStore.s.aiServices).toEqual([A]);
    $('.cards')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(menuLabels()).toEqual(['끈 프로바이더 — 눌러서 다시 켜기', 'm2 (beta)', 'm3 (gamma)', '—', '모두 다시 켜기']);
    (layoutState.menu!.items as () => MenuItem[])().at(-1)!.run!();
    expect(settingsStore.s.aiServices).toEqual([A, B, C]);

    settingsStore.s.aiKilled = [];
    flushSync();
    expect(menuLabels()).toEqual(['끈 프로바이더 없음']);
  });

  it('sends a new question, or a follow-up while a thread is open, and empties the field', () => {
    const free = vi.spyOn(aiChatStore, 'askFree').mockImplementation(() => {});
    const follow = vi.spyOn(aiChatStore, 'followUp').mockImplementation(() => {});
    aiChatStore.forTrack = nowPlayingMeta.trackId;
    flushSync();
    const field = $<HTMLInputElement>('.ask input')!;
    const send = $<HTMLButtonElement>('.ask button[type="submit"]')!;
    const type = (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    expect(field.placeholder).toBe('「Harbor Lights」에 대해 새 질문…');
    type('   ');
    expect(send.disabled).toBe(true);
    type(' 분위기는? ');
    expect(send.textContent).toBe('보내기');
    send.click();
    flushSync();
    expect(free).toHaveBeenCalledWith('분위기는?');
    expect(field.value).toBe('');

    showThread([turn('t1', '분위기는?', [card(A, { state: 'done', text: '답' })])]);
    expect(field.placeholder).toBe('이어서 묻기…');
    type('더');
    expect(send.textContent).toBe('이어서 묻기');
    send.click();
    expect(follow).toHaveBeenCalledWith('더');
    expect(free).toHaveBeenCalledTimes(1);
    free.mockRestore();
    follow.mockRestore();
  });
});
