// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import PromptsPanel from './PromptsPanel.svelte';
import { layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { PROMPT_PRESETS, defaultSettings } from '../shell/settingsDefaults';

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

let target: HTMLElement;
let app: ReturnType<typeof mount> | null = null;
const s = () => settingsStore.s;
const ids = () => s().prompts.map((p) => p.id);
const blocks = () => [...target.querySelectorAll<HTMLElement>('[data-prompt]')];
const button = (root: ParentNode, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

beforeEach(() => {
  settingsStore.s = defaultSettings();
  s().prompts = [
    { id: 'a', label: 'Alpha', prompt: 'text a' },
    { id: 'b', label: 'Beta', prompt: 'text b' },
  ];
  s().aiAutoPromptId = 'a';
  target = document.createElement('div');
  document.body.append(target);
  app = mount(PromptsPanel, { target });
  flushSync();
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  target.remove();
  vi.restoreAllMocks();
});

describe('PromptsPanel', () => {
  it('edits name and text in place; focusing a field first keeps the current text in the history', async () => {
    const [first] = blocks();
    const name = first.querySelector('input')!;
    const text = first.querySelector('textarea')!;
    expect([name.value, text.value, text.rows]).toEqual(['Alpha', 'text a', 3]);
    expect(first.textContent).not.toContain('이전 버전');

    text.dispatchEvent(new FocusEvent('focus'));
    text.value = 'text a, edited';
    text.dispatchEvent(new Event('input'));
    name.dispatchEvent(new FocusEvent('focus'));
    name.value = 'Alpha 2';
    name.dispatchEvent(new Event('input'));
    await settle();

    expect(s().prompts[0]).toEqual({ id: 'a', label: 'Alpha 2', prompt: 'text a, edited' });
    expect(s().promptHistory.a.map((r) => r.prompt)).toEqual(['text a, edited', 'text a']);
    expect(blocks()[0].querySelector('small')?.textContent).toBe('이전 버전 2개 (AI 탭의 칩 메뉴에서 복원)');
    // A second focus without a change adds nothing.
    blocks()[0].querySelector('textarea')!.dispatchEvent(new FocusEvent('focus'));
    expect(s().promptHistory.a).toHaveLength(2);
  });

  it('"↑" is disabled on the first row and swaps a row with the one above', async () => {
    expect(blocks().map((b) => button(b, '↑').disabled)).toEqual([true, false]);
    button(blocks()[1], '↑').click();
    await settle();
    expect(ids()).toEqual(['b', 'a']);
    expect(blocks().map((b) => b.querySelector('input')!.value)).toEqual(['Beta', 'Alpha']);
    expect(blocks().map((b) => button(b, '↑').disabled)).toEqual([true, false]);
  });

  it('"삭제" removes at once, asking nothing, and leaves the auto prompt id dangling', async () => {
    const confirm = vi.spyOn(layoutState, 'confirm');
    button(blocks()[0], '삭제').click();
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(ids()).toEqual(['b']);
    expect(s().aiAutoPromptId).toBe('a');
  });

  it('adds a preset with a new id, the default name and text', async () => {
    button(target, '프롬프트 추가').click();
    await settle();
    expect(s().prompts).toHaveLength(3);
    expect(s().prompts[2]).toMatchObject({ label: '새 프롬프트', prompt: '{artist} - {title}에 대해 한국어로 ' });
    expect(new Set(ids()).size).toBe(3);
    expect(blocks()).toHaveLength(3);
  });

  it.each([
    [false, ['b']],
    [true, PROMPT_PRESETS.map((p) => p.id)],
  ])('restoring the defaults after a confirmation (answer %s)', async (yes, expected) => {
    const confirm = vi.spyOn(layoutState, 'confirm').mockResolvedValue(yes);
    s().prompts.splice(0, 1);
    s().promptHistory.b = [{ at: 1, prompt: 'old' }];
    button(target, '기본 프롬프트로 되돌리기').click();
    await settle();
    expect(confirm).toHaveBeenCalledWith('AI 프롬프트를 기본값으로 되돌릴까요?', '곡 해설 · 가사 의미 · 아티스트 · 비슷한 곡');
    expect(ids()).toEqual(expected);
    // History and the auto prompt id stay as they are.
    expect(s().promptHistory.b).toHaveLength(1);
    expect(s().aiAutoPromptId).toBe('a');
    if (yes) expect(s().prompts).not.toBe(PROMPT_PRESETS);
  });

  it('shows the variables and the sample tag as text', () => {
    const note = target.querySelector('.note')!;
    expect(note.textContent).toBe(
      '변수: {artist} {title} {lyrics}(가사 전문) {video} {channel} · 답에 <span class="mdtag" style="--tag-h:210">초급</span> 를 넣게 하면 색 알약 태그로 보입니다.',
    );
    expect(note.querySelector('code')?.textContent).toBe('<span class="mdtag" style="--tag-h:210">초급</span>');
    expect(note.querySelector('.mdtag')).toBeNull();
  });
});
