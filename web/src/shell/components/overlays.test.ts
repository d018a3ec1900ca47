// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, type Component } from 'svelte';
import MenuView from './MenuView.svelte';
import PromptDialog from './PromptDialog.svelte';
import ToastView from '../../app/ToastView.svelte';
import { layoutState, type MenuItem } from '../layout.svelte';
import { ICONS, iconNumberText } from './icons';
import { render, unmountAll } from '../../test/mount';

let target: HTMLElement;

function show(component: Component) {
  target = render(component);
}

function press(key: string, init: KeyboardEventInit = {}, on: EventTarget = window) {
  on.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  flushSync();
}

beforeEach(() => {
  layoutState.menu = null;
  layoutState.prompt = null;
  layoutState.toasts = [];
  layoutState.width = 1300;
});

afterEach(unmountAll);

describe('MenuView', () => {
  it('highlights the first choosable row past a heading and runs it with Enter', () => {
    const run = vi.fn();
    show(MenuView);
    layoutState.openMenu({ items: [{ kind: 'head', label: '제목' }, { label: '첫째', run }, { label: '둘째' }], x: 10, y: 10 });
    flushSync();
    press('ArrowDown');
    expect(target.querySelector('.row.hl')?.textContent).toContain('첫째');
    press('Enter');
    expect(run).toHaveBeenCalledOnce();
    expect(layoutState.menu).toBeNull();
  });

  it('a toggle row stays open and shows its new state', () => {
    let on = false;
    show(MenuView);
    layoutState.openMenu({ items: (): MenuItem[] => [{ kind: 'toggle', label: '켜기', on, run: () => (on = !on) }] });
    flushSync();
    const row = () => target.querySelector('[role="menuitemcheckbox"]') as HTMLElement;
    expect(row().getAttribute('aria-checked')).toBe('false');
    row().click();
    flushSync();
    expect(layoutState.menu).not.toBeNull();
    expect(row().getAttribute('aria-checked')).toBe('true');
  });

  it('ArrowLeft shows the parent of a sub-menu, Escape closes and calls onClose once', () => {
    const onClose = vi.fn();
    show(MenuView);
    layoutState.contextMenu(null, [{ label: 'a' }], '부모', onClose);
    layoutState.contextMenu(null, [{ label: 'b' }], '자식');
    flushSync();
    expect(target.textContent).toContain('뒤로');
    press('ArrowLeft');
    expect(layoutState.menu?.title).toBe('부모');
    onClose.mockClear();
    press('Escape');
    expect(layoutState.menu).toBeNull();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('draws outside text as text', () => {
    show(MenuView);
    layoutState.openMenu({ items: [{ label: '<img src=x onerror=alert(1)>' }], title: '<b>t</b>' });
    flushSync();
    expect(target.querySelector('img, b')).toBeNull();
    expect(target.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});

describe('PromptDialog', () => {
  it('answers the typed text with Enter and selects the starting value', async () => {
    show(PromptDialog);
    const answer = layoutState.ask('이름', '기존 이름');
    flushSync();
    await Promise.resolve();
    const input = target.querySelector('input')!;
    expect(input.value).toBe('기존 이름');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, '기존 이름'.length]);
    input.value = '새 이름';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    press('Enter', {}, input);
    expect(await answer).toBe('새 이름');
    expect(layoutState.prompt).toBeNull();
  });

  it('in a multi-line question Enter is a line break and Ctrl + Enter answers', async () => {
    show(PromptDialog);
    const answer = layoutState.ask('메모', '', { multiline: true });
    flushSync();
    const area = target.querySelector('textarea')!;
    expect(area.rows).toBe(6);
    press('Enter', {}, area);
    expect(layoutState.prompt).not.toBeNull();
    press('Enter', { ctrlKey: true }, area);
    expect(await answer).toBe('');
  });

  it('Enter during an input method composition does not answer', () => {
    show(PromptDialog);
    void layoutState.ask('이름');
    flushSync();
    press('Enter', { isComposing: true }, target.querySelector('input')!);
    expect(layoutState.prompt).not.toBeNull();
  });

  it('a confirmation has no field; OK gives true, Escape gives false', async () => {
    show(PromptDialog);
    const yes = layoutState.confirm('지울까요?', '되돌릴 수 없습니다', '지우기', true);
    flushSync();
    expect(target.querySelector('input, textarea')).toBeNull();
    const ok = [...target.querySelectorAll('button')].find((b) => b.textContent === '지우기')!;
    expect(ok.classList.contains('danger')).toBe(true);
    ok.click();
    expect(await yes).toBe(true);
    const no = layoutState.confirm('정말?');
    flushSync();
    press('Escape');
    expect(await no).toBe(false);
  });

  it('a key field is masked', () => {
    show(PromptDialog);
    void layoutState.ask('키', '', { masked: true });
    flushSync();
    expect(target.querySelector('input')!.type).toBe('password');
  });
});

describe('ToastView', () => {
  it('runs the action and removes the toast', () => {
    const run = vi.fn();
    show(ToastView);
    layoutState.toast('지웠습니다', 'info', { label: '되돌리기', run });
    flushSync();
    expect(target.querySelector('[aria-live="polite"]')?.textContent).toContain('지웠습니다');
    target.querySelector('button')!.click();
    flushSync();
    expect(run).toHaveBeenCalledOnce();
    expect(layoutState.toasts).toEqual([]);
  });
});

describe('icons', () => {
  it('has the 72 names', () => {
    expect(Object.keys(ICONS)).toHaveLength(72);
  });

  it.each([
    ['15', { text: '15', size: 10 }],
    ['1<2&0', { text: '120', size: 7.4 }],
  ])('the number of back10 and fwd10 for %j', (text, expected) => {
    expect(iconNumberText(text)).toEqual(expected);
  });
});

describe('FolderPickerDialog', async () => {
  const { default: FolderPickerDialog } = await import('../../library/views/FolderPickerDialog.svelte');
  const { libraryStore, folderPicker } = await import('../../library/libraryStore.svelte');
  const { treeRows, matchRows } = await import('../../library/views/folderTree');
  type Node = import('../../library/format').LibraryNode;
  const folder = (id: string, name: string, children: Node[] = []): Node => ({ kind: 'folder', id, name, children });
  const clip = (id: string): Node => ({ kind: 'clip', id, videoId: 'v', name: 'c', url: '', author: '', thumb: '', addedAt: 0 }) as Node;
  const tree = () => [folder('a', 'Rock', [folder('a1', 'Classic Rock'), clip('c1')]), folder('b', 'Jazz', [folder('b1', 'Bebop')])];

  beforeEach(() => {
    libraryStore.nodes = tree();
    libraryStore.collapsed = { b: false };
  });

  it('shows the tree as far as the library keeps folders expanded, and filters by name in tree order', () => {
    const rows = treeRows(tree(), new Set(['b']));
    expect(rows.map((r) => [r.folder.name, r.depth, r.hasSub])).toEqual([
      ['Rock', 0, true],
      ['Jazz', 0, true],
      ['Bebop', 1, false],
    ]);
    expect(matchRows(tree(), 'ROCK').map((m) => [m.folder.name, m.path])).toEqual([
      ['Rock', ''],
      ['Classic Rock', 'Rock'],
    ]);
  });

  it('chooses the only match of a filter with Enter, without selecting it first', async () => {
    show(FolderPickerDialog);
    const chosen = folderPicker('옮길 곳', [], '옮기기');
    flushSync();
    const ok = () => [...target.querySelectorAll('footer button')].pop() as HTMLButtonElement;
    expect(ok().disabled).toBe(true);
    const input = target.querySelector('input')!;
    input.value = 'bop';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(target.textContent).toContain('Bebop');
    press('Enter', {}, input);
    expect(await chosen).toBe('b1');
  });

  it('Escape clears the filter first, then cancels', async () => {
    show(FolderPickerDialog);
    const chosen = folderPicker('고르기');
    flushSync();
    const input = target.querySelector('input')!;
    input.value = 'zzz';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(target.textContent).toContain('「zzz」 폴더가 없습니다');
    press('Escape');
    expect(input.value).toBe('');
    press('Escape');
    expect(await chosen).toBeUndefined();
  });

  it.each([
    ['the top level', '@all', '「최상위」 에 담기', '@all'],
    ['a folder of the tree', 'b1', '「Bebop」 에 담기', 'b1'],
    ['a folder that is gone: nothing', 'gone', null, undefined],
  ])('starts with the caller\'s current target chosen: %s', async (_what, current, label, answer) => {
    show(FolderPickerDialog);
    const chosen = folderPicker('고르기', [], '담기', current);
    flushSync();
    const ok = [...target.querySelectorAll('footer button')].pop() as HTMLButtonElement;
    expect(ok.disabled).toBe(label === null);
    if (label === null) {
      press('Escape');
    } else {
      expect(ok.textContent?.trim()).toBe(label);
      ok.click();
    }
    expect(await chosen).toBe(answer);
  });

  it('offers the typed name that matched no folder when making a new folder', async () => {
    show(FolderPickerDialog);
    void folderPicker('고르기');
    flushSync();
    const input = target.querySelector('input')!;
    input.value = ' Chill ';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    const make = [...target.querySelectorAll('footer button')].find((b) => b.textContent?.includes('새 폴더')) as HTMLButtonElement;
    make.click();
    flushSync();
    expect(layoutState.prompt?.value).toBe('Chill');
    layoutState.prompt?.resolve(null);
    libraryStore.folderRequest?.resolve(undefined);
  });

  it('names the selected folder on the OK button', async () => {
    show(FolderPickerDialog);
    const chosen = folderPicker('고르기', [], '담기');
    flushSync();
    (target.querySelector('[data-id="@all"]') as HTMLElement).click();
    flushSync();
    const ok = [...target.querySelectorAll('footer button')].pop() as HTMLButtonElement;
    expect(ok.textContent?.trim()).toBe('「최상위」 에 담기');
    ok.click();
    expect(await chosen).toBe('@all');
  });
});
