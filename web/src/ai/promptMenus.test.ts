import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem, PromptOptions } from '../shell/layout.svelte';
import type { ChatThread } from './chatTypes';

const { chat, player } = vi.hoisted(() => ({
  chat: {
    promptId: '',
    current: undefined as ChatThread | undefined,
    threads: [] as ChatThread[],
    askPrompt: vi.fn(),
    remove: vi.fn(),
    again: vi.fn(),
    dropLast: vi.fn(),
    threadOf(id: string): ChatThread | undefined {
      return this.threads.find((t) => t.key === `p:${id}`);
    },
  },
  player: { current: null as { videoId: string } | null },
}));
vi.mock('./aiChatStore.svelte', () => ({ aiChatStore: chat }));
vi.mock('../player/playerStore.svelte', () => ({ playerStore: player }));

const menus = await import('./promptMenus');
const { promptMenu, promptMenuItems, promptListItems, promptItemItems, promptHistoryItems, aiMenuItems, editPrompt, deletePrompt } = menus;
const { autoPromptItems, autoPromptLabel, aiModeOptions } = await import('./settingsMenus');
const { layoutState } = await import('../shell/layout.svelte');
const { settingsStore } = await import('../shell/settings.svelte');
const { defaultSettings } = await import('../shell/settingsDefaults');

const labels = (items: MenuItem[]) => items.map((i) => (i.sep ? '—' : i.label));
const find = (items: MenuItem[], label: string) => items.find((i) => i.label === label)!;
const s = () => settingsStore.s;
const ids = () => s().prompts.map((p) => p.id);

const thread = (key: string, turns: number): ChatThread => ({
  key,
  label: key,
  promptId: key.startsWith('p:') ? key.slice(2) : '',
  at: 0,
  turns: Array.from({ length: turns }, (_, i) => ({ id: `t${i}`, q: 'q', sent: 'q', cards: [], run: 0, at: 0 })),
});

/** The dialogs answer from a queue; each call is recorded with its texts. */
let answers: (string | null)[] = [];
let dialogs: { title: string; value: string; options: PromptOptions }[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  settingsStore.s = defaultSettings();
  s().prompts = [
    { id: 'a', label: 'Alpha', prompt: 'text a' },
    { id: 'b', label: 'Beta', prompt: 'text b' },
    { id: 'c', label: 'Gamma', prompt: 'text c' },
  ];
  s().aiAutoPromptId = 'b';
  chat.promptId = '';
  chat.current = undefined;
  chat.threads = [];
  player.current = { videoId: 'vid00000001' };
  vi.clearAllMocks();
  answers = [];
  dialogs = [];
  vi.spyOn(layoutState, 'ask').mockImplementation(async (title, value = '', options = {}) => {
    dialogs.push({ title, value, options });
    return answers.length ? answers.shift()! : null;
  });
  layoutState.closeMenu();
  layoutState.toasts = [];
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('editPrompt', () => {
  it('asks the name, then the text, with the texts and options of each dialog', async () => {
    answers = ['Alpha', 'text a'];
    await editPrompt(s().prompts[0]);
    expect(dialogs).toEqual([
      { title: '프롬프트 이름', value: 'Alpha', options: {} },
      {
        title: '프롬프트 내용',
        value: 'text a',
        options: { multiline: true, message: '변수: {artist} {title} {lyrics}(가사 전문) {video}(영상 제목) {channel}\n⌘/Ctrl+Enter = 저장', okLabel: '저장' },
      },
    ]);
  });

  it.each<[string, (string | null)[], number, { label: string; prompt: string }, string[]]>([
    ['name dialog cancelled', [null], 1, { label: 'Alpha', prompt: 'text a' }, []],
    ['blank name refused', ['   '], 1, { label: 'Alpha', prompt: 'text a' }, []],
    ['text dialog cancelled drops the new name too', ['Renamed', null], 2, { label: 'Alpha', prompt: 'text a' }, []],
    ['unchanged text: renamed, no history record', ['  Renamed ', 'text a'], 2, { label: 'Renamed', prompt: 'text a' }, []],
    ['changed text: the old text recorded once', ['Alpha', 'new text'], 2, { label: 'Alpha', prompt: 'new text' }, ['text a']],
  ])('%s', async (_name, given, asked, preset, history) => {
    answers = given;
    await editPrompt(s().prompts[0]);
    expect(dialogs).toHaveLength(asked);
    expect(s().prompts[0]).toEqual({ id: 'a', ...preset });
    expect((s().promptHistory.a ?? []).map((r) => r.prompt)).toEqual(history);
    expect(ids()).toEqual(['a', 'b', 'c']);
  });

  it('appends a new preset with a fresh id, the trimmed name and the text', async () => {
    answers = [' Mood ', '{artist} - {title}에 대해 분위기만'];
    await editPrompt();
    expect(dialogs.map((d) => [d.title, d.value])).toEqual([
      ['새 프롬프트 — 이름', ''],
      ['프롬프트 내용', '{artist} - {title}에 대해 '],
    ]);
    const added = s().prompts[3];
    expect(added).toMatchObject({ label: 'Mood', prompt: '{artist} - {title}에 대해 분위기만' });
    expect(added.id).not.toBe('');
    expect(ids().slice(0, 3)).toEqual(['a', 'b', 'c']);
  });

  it.each([[[null]], [['  ']], [['Mood', null]]])('adds nothing when a new preset is given up (%j)', async (given) => {
    answers = given;
    await editPrompt();
    expect(ids()).toEqual(['a', 'b', 'c']);
  });

  it('keeps thirty earlier texts: the thirty-first pushes out the oldest', async () => {
    for (let i = 1; i <= 31; i++) {
      answers = ['Alpha', `text a${i}`];
      vi.advanceTimersByTime(1000);
      await editPrompt(s().prompts[0]);
    }
    const history = s().promptHistory.a;
    expect(history).toHaveLength(30);
    expect(history[0].prompt).toBe('text a30');
    // The first record ("text a", the original) is gone; the second one is now the oldest.
    expect(history[29].prompt).toBe('text a1');
    expect(history[0].at).toBeGreaterThan(history[1].at);
  });
});

describe('history menu', () => {
  it('lists records newest first and restoring one keeps the replaced text in the history', () => {
    s().promptHistory.a = [
      { at: new Date(2026, 0, 2, 9, 30).getTime(), prompt: 'second version' },
      { at: new Date(2026, 0, 1, 9, 30).getTime(), prompt: 'x'.repeat(80) },
    ];
    const items = promptHistoryItems('a');
    expect(items.map((i) => i.icon)).toEqual(['clock', 'clock']);
    expect(items[0].label).toBe(`${new Date(2026, 0, 2, 9, 30).toLocaleString('ko-KR')} — second version`);
    expect(items[1].label!.endsWith(` — ${'x'.repeat(50)}`)).toBe(true);

    items[0].run!();
    expect(s().prompts[0].prompt).toBe('second version');
    expect(s().promptHistory.a.map((r) => r.prompt)).toEqual(['text a', 'second version', 'x'.repeat(80)]);
    expect(layoutState.toasts[0]?.text).toBe('이전 버전으로 되돌렸습니다 (지금 내용은 기록에 남음)');
  });
});

describe('deletePrompt', () => {
  let confirmed: unknown[][];
  const confirmWith = (yes: boolean) =>
    vi.spyOn(layoutState, 'confirm').mockImplementation(async (...args) => {
      confirmed.push(args);
      return yes;
    });
  beforeEach(() => (confirmed = []));

  it('asks as a dangerous action; deleting the auto prompt turns it off, history stays', async () => {
    confirmWith(true);
    s().promptHistory.b = [{ at: 1, prompt: 'old b' }];
    await deletePrompt(s().prompts[1]);
    expect(confirmed).toEqual([['「Beta」 프롬프트를 삭제할까요?', '', '삭제', true]]);
    expect(ids()).toEqual(['a', 'c']);
    expect(s().aiAutoPromptId).toBe('');
    expect(s().promptHistory.b).toHaveLength(1);
  });

  it('leaves the auto prompt alone when another preset goes', async () => {
    confirmWith(true);
    await deletePrompt(s().prompts[2]);
    expect(ids()).toEqual(['a', 'b']);
    expect(s().aiAutoPromptId).toBe('b');
  });

  it('changes nothing when the question is declined', async () => {
    confirmWith(false);
    await deletePrompt(s().prompts[1]);
    expect(ids()).toEqual(['a', 'b', 'c']);
    expect(s().aiAutoPromptId).toBe('b');
  });
});

describe('prompt menu', () => {
  it('without a current track shows only the toast', () => {
    player.current = null;
    promptMenu(null);
    expect(layoutState.menu).toBeNull();
    expect(layoutState.toasts.map((t) => t.text)).toEqual(['곡을 재생하면 물어볼 수 있어요']);
  });

  it('lists presets with their emoji, marks the auto one and the open thread, and asks on a tap', () => {
    chat.promptId = 'c';
    promptMenu(null);
    expect(layoutState.menu?.title).toBe('프롬프트로 묻기');
    const items = promptMenuItems();
    expect(labels(items)).toEqual(['💬 Alpha', '📖 Beta · AUTO', '🎤 Gamma', '—', '새 프롬프트…', '프롬프트 편집…']);
    expect(items.map((i) => !!i.checked)).toEqual([false, false, true, false, false, false]);
    items[0].run!();
    expect(chat.askPrompt).toHaveBeenCalledWith(s().prompts[0]);
    expect(find(items, '프롬프트 편집…').disabled).toBe(false);
    s().prompts = [];
    expect(find(promptMenuItems(), '프롬프트 편집…').disabled).toBe(true);
  });

  it('icons cycle through the eight emoji by position', () => {
    s().prompts = Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, label: `P${i}`, prompt: '' }));
    expect(promptListItems().slice(7, 10).map((i) => i.label)).toEqual(['🎸 P7', '💬 P8', '📖 P9']);
  });

  it('the list menu leads to each preset and hints the auto one', () => {
    const items = promptListItems();
    expect(labels(items)).toEqual(['💬 Alpha', '📖 Beta', '🎤 Gamma', '—', '새 프롬프트']);
    expect(items.slice(0, 3).map((i) => [i.kind, i.hint])).toEqual([
      ['nav', undefined],
      ['nav', '자동'],
      ['nav', undefined],
    ]);
    items[2].run!();
    expect(layoutState.menu?.title).toBe('Gamma');
  });
});

describe("a preset's menu", () => {
  const state = (id: string) => {
    const items = promptItemItems(id);
    return { left: find(items, '왼쪽으로').disabled, right: find(items, '오른쪽으로').disabled };
  };

  it.each([
    ['a', { left: true, right: false }],
    ['b', { left: false, right: false }],
    ['c', { left: false, right: true }],
  ])('moving %s is disabled at the ends', (id, expected) => {
    expect(state(id)).toEqual(expected);
  });

  it('moves a preset and reads its new place at the next redraw', () => {
    find(promptItemItems('a'), '오른쪽으로').run!();
    expect(ids()).toEqual(['b', 'a', 'c']);
    expect(state('a')).toEqual({ left: false, right: false });
    find(promptItemItems('a'), '왼쪽으로').run!();
    expect(ids()).toEqual(['a', 'b', 'c']);
  });

  it('offers clearing the thread only when it has turns, and restarts with force', () => {
    expect(labels(promptItemItems('a'))).not.toContain('이 대화 지우기');
    chat.threads = [thread('p:a', 0)];
    expect(labels(promptItemItems('a'))).not.toContain('이 대화 지우기');
    chat.threads = [thread('p:a', 2)];
    const items = promptItemItems('a');
    expect(labels(items)).toEqual([
      '처음부터 다시 묻기 (이어 묻은 대화 지움)',
      '이 대화 지우기',
      '곡이 바뀔 때마다 자동으로 묻기',
      '편집…',
      '이전 버전…',
      '왼쪽으로',
      '오른쪽으로',
      '—',
      '삭제',
    ]);
    find(items, '이 대화 지우기').run!();
    expect(chat.remove).toHaveBeenCalledWith('p:a');
    items[0].run!();
    expect(chat.askPrompt).toHaveBeenCalledWith(s().prompts[0], true);
    expect(find(items, '삭제').danger).toBe(true);
  });

  it('turns the auto prompt on for a preset and off again from the same entry', () => {
    const on = find(promptItemItems('a'), '곡이 바뀔 때마다 자동으로 묻기');
    expect(on.checked).toBe(false);
    on.run!();
    expect(s().aiAutoPromptId).toBe('a');
    const off = find(promptItemItems('a'), '자동 질의 끄기');
    expect(off.checked).toBe(true);
    off.run!();
    expect(s().aiAutoPromptId).toBe('');
  });

  it('enables earlier versions only with a history', () => {
    expect(find(promptItemItems('a'), '이전 버전…').disabled).toBe(true);
    s().promptHistory.a = [{ at: 1, prompt: 'old' }];
    find(promptItemItems('a'), '이전 버전…').run!();
    expect(layoutState.menu?.title).toBe('「Alpha」 이전 버전');
  });
});

describe('the AI menu', () => {
  const base = [
    '여러 AI 의 답',
    '—',
    'AI 서비스',
    '프롬프트',
    '서식 있게 보기',
    '먼저 도착한 답 펼치기',
  ];

  it('holds the mode segment, the services, the presets, the two switches, the legend and the reading rows', () => {
    const items = aiMenuItems();
    expect(labels(items).slice(0, base.length)).toEqual(base);
    const seg = items[0];
    expect(seg.options).toEqual([
      { value: 'single', label: '1개만' },
      { value: 'all', label: '모두' },
      { value: 'fallback', label: '차례로' },
    ]);
    seg.pick!('fallback');
    expect(s().aiMode).toBe('fallback');
    expect(find(items, '프롬프트').hint).toBe('3개');
    expect(labels(items)).toContain('AI 색 — 위가 먼저');
    expect(labels(items)).toContain('자동 스크롤');
    find(items, '서식 있게 보기').run!();
    expect(s().aiMarkdown).toBe(false);
    expect(find(items, '먼저 도착한 답 펼치기').tip).toBe('여러 AI 에 물을 때 가장 먼저 끝난 답을 펼치고 나머지는 접음 (끄면 1순위 서비스 답)');
    s().aiServices = [];
    expect(find(aiMenuItems(), 'AI 서비스').hint).toBe('없음');
  });

  it.each<[string, number, string[]]>([
    ['no thread open', -1, []],
    ['one turn', 1, ['—', '마지막 질문 다시 묻기', '이 대화 지우기']],
    ['two turns', 2, ['—', '마지막 질문 다시 묻기', '마지막 질문 지우기', '이 대화 지우기']],
  ])('thread entries: %s', (_name, turns, tail) => {
    chat.current = turns < 0 ? undefined : thread('q:x', turns);
    const items = aiMenuItems();
    const at = labels(items).indexOf('마지막 질문 다시 묻기');
    expect(at < 0 ? [] : labels(items).slice(at - 1)).toEqual(tail);
    if (turns < 0) return;
    find(items, '이 대화 지우기').run!();
    expect(chat.remove).toHaveBeenCalledWith('q:x');
    expect(find(items, '이 대화 지우기').danger).toBe(true);
  });
});

describe('settings rows', () => {
  it('names the auto prompt, or "안 함" when no preset has its id', () => {
    expect(autoPromptLabel()).toBe('Beta');
    s().aiAutoPromptId = 'gone';
    expect(autoPromptLabel()).toBe('안 함');
    expect(autoPromptItems().map((i) => [i.label, !!i.checked])).toEqual([
      ['안 함', true],
      ['Alpha', false],
      ['Beta', false],
      ['Gamma', false],
    ]);
  });

  it('the auto menu sets and empties the id', () => {
    autoPromptItems()[3].run!();
    expect(s().aiAutoPromptId).toBe('c');
    expect(autoPromptItems().map((i) => !!i.checked)).toEqual([false, false, false, true]);
    autoPromptItems()[0].run!();
    expect(s().aiAutoPromptId).toBe('');
  });

  it('the answer-mode row shows the short labels with their tips', () => {
    expect(aiModeOptions.map((o) => [o.value, o.label])).toEqual([
      ['single', '우선순위 답 하나만'],
      ['all', '모든 답 나란히'],
      ['fallback', '실패하면 다음으로'],
    ]);
    expect(aiModeOptions[2].tip).toBe('1순위부터 차례로 — 실패하면 다음 프로바이더');
  });
});
