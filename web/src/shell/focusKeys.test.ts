// @vitest-environment jsdom
// Every window-wide key handler against every kind of focused control: a key the control handles
// itself is the control's, whatever the handler would do with it from nowhere.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlKind, isPress, modalPanelKey, regionOwnsKey } from './focusKeys';
import { shortcutFor, type ShortcutContext } from './shortcuts';
import { promptKeyAction } from './dialogKeys';
import { menuKeyFor } from './menu';
import { pickerKeyAction } from '../library/views/folderTree';
import { listKeyFor } from '../library/search/rows';
import { volumePanelKey } from '../player/transport';

const el = (html: string): HTMLElement => {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box.firstElementChild as HTMLElement;
};

const ENTER = 'Enter';
const SPACE = ' ';
const LEFT = 'ArrowLeft';
const DOWN = 'ArrowDown';
const HOME = 'Home';
const ESC = 'Escape';
const KEYS = [ENTER, SPACE, LEFT, DOWN, HOME, ESC];

// Each kind of focusable control, and the keys it handles itself (written out, not derived).
const controls: [string, () => HTMLElement | null, string[]][] = [
  ['nothing', () => null, []],
  ['the panel itself', () => null, []],
  ['a button', () => el('<button type="button">취소</button>'), [ENTER, SPACE]],
  ['a segment drawn as a radio', () => el('<button type="button" role="radio">A</button>'), [ENTER, SPACE]],
  ['a row drawn as a button', () => el('<div role="button" tabindex="0">row</div>'), [ENTER, SPACE]],
  ['a link', () => el('<a href="#x">link</a>'), [ENTER, SPACE]],
  ['a switch', () => el('<div role="switch" tabindex="0"></div>'), [ENTER, SPACE]],
  ['a list option', () => el('<div role="option" tabindex="-1">f</div>'), [ENTER, SPACE]],
  ['a check box', () => el('<input type="checkbox" />'), [SPACE]],
  ['a radio', () => el('<input type="radio" />'), [SPACE, LEFT, DOWN]],
  ['a range', () => el('<input type="range" />'), [SPACE, LEFT, DOWN, HOME]],
  ['a slider', () => el('<div role="slider" tabindex="0"></div>'), [SPACE, LEFT, DOWN, HOME]],
  ['a text field', () => el('<input type="text" />'), [SPACE, LEFT, HOME]],
  ['a password field', () => el('<input type="password" />'), [SPACE, LEFT, HOME]],
  ['a text area', () => el('<textarea></textarea>'), [ENTER, SPACE, LEFT, DOWN, HOME]],
  ['a choice list', () => el('<select><option>a</option></select>'), [ENTER, SPACE, LEFT, DOWN, HOME]],
  ['a tree row', () => el('<div role="treeitem" tabindex="0">t</div>'), [ENTER, LEFT, DOWN]],
];

const ctx: ShortcutContext = {
  layout: 'expanded',
  page: 'search',
  overlayOpen: false,
  npOverlay: false,
  multiSelect: false,
  itemOpen: false,
  hasRows: true,
};
const codeOf = (key: string) => (key === SPACE ? 'Space' : key);
const press = (key: string, target: EventTarget | null) => ({ key, target, ctrlKey: false, metaKey: false, altKey: false, isComposing: false });

// Each window-wide handler, as what it does with a key from a target inside its panel or list.
const handlers: [string, (key: string, target: EventTarget | null, panel: HTMLElement) => unknown, string[]][] = [
  [
    'the shortcuts (AppRoot)',
    (key, target) => shortcutFor({ ...press(key, target), code: codeOf(key), shiftKey: false }, ctx),
    [SPACE, LEFT],
  ],
  ['the question dialog (PromptDialog)', (key, target, panel) => promptKeyAction(press(key, target), panel), [ENTER, ESC]],
  ['a menu (MenuView)', (key, target, panel) => menuKeyFor(press(key, target), panel, false), [ENTER, DOWN, ESC]],
  ['the folder dialog (FolderPickerDialog)', (key, target, panel) => pickerKeyAction(press(key, target), panel), [ENTER, ESC]],
  ['the result list (SearchPage)', (key, target, panel) => listKeyFor(press(key, target), panel), [ENTER, DOWN, HOME, ESC]],
  ['the volume panel (VolumeControl)', (key) => volumePanelKey(key, false, 'other'), [ESC]],
];

afterEach(() => document.body.replaceChildren());

describe('window-wide key handlers leave a focused control its own keys', () => {
  const cases = handlers.flatMap(([handler, run, acts]) =>
    controls.flatMap(([control, make, takes]) => KEYS.map((key) => ({ handler, run, control, make, key, acts: acts.includes(key) && !takes.includes(key) }))),
  );

  it.each(cases)('$handler, $control focused, $key: acts $acts', ({ run, control, make, key, acts }) => {
    const panel = el('<div tabindex="-1" role="dialog"></div>');
    document.body.append(panel);
    const target = control === 'the panel itself' ? panel : (make() ?? document.body);
    if (target !== document.body && target !== panel) panel.append(target);
    expect(run(key, target, panel) !== null).toBe(acts);
  });
});

describe('a control behind a panel', () => {
  const outside = () => {
    const panel = el('<div tabindex="-1"></div>');
    const button = el('<button type="button">뒤</button>');
    document.body.append(panel, button);
    return { panel, button };
  };

  it.each([
    ['an Enter behind a question dialog never answers it', (p: HTMLElement, b: HTMLElement) => promptKeyAction(press(ENTER, b), p), null],
    ['an Enter behind a menu never chooses its row', (p: HTMLElement, b: HTMLElement) => menuKeyFor(press(ENTER, b), p, false), null],
    ['an Enter behind the folder dialog never chooses', (p: HTMLElement, b: HTMLElement) => pickerKeyAction(press(ENTER, b), p), null],
    ['Escape behind a question dialog still closes it', (p: HTMLElement, b: HTMLElement) => promptKeyAction(press(ESC, b), p), 'cancel'],
    ['Escape behind a menu still closes it', (p: HTMLElement, b: HTMLElement) => menuKeyFor(press(ESC, b), p, false), 'close'],
    ['the result list leaves the player bar its arrows', (p: HTMLElement, b: HTMLElement) => listKeyFor(press(DOWN, b), p), null],
    ['the result list leaves a focused row elsewhere its Enter', (p: HTMLElement, b: HTMLElement) => listKeyFor(press(ENTER, b), p), null],
  ] as const)('%s', (_name, run, expected) => {
    const { panel, button } = outside();
    expect(run(panel, button)).toBe(expected);
  });

  it('a region owns keys with the focus on nothing', () => {
    expect(regionOwnsKey(press(DOWN, document.body), null)).toBe(true);
    expect(regionOwnsKey(press(DOWN, null), null)).toBe(true);
  });
});

describe('the controls', () => {
  it('a native button keeps a button’s keys whatever role it plays', () => {
    expect(controlKind(el('<button role="tab"></button>'))).toBe('button');
    expect(controlKind(el('<button role="radio"></button>'))).toBe('button');
    expect(controlKind(el('<div role="radio" tabindex="0"></div>'))).toBe('radio');
  });

  it.each([
    ['Enter on the row', ENTER, true, false, true],
    ['Space on the row', SPACE, true, false, true],
    ['Enter on a button inside the row', ENTER, false, false, false],
    ['Enter while composing', ENTER, true, true, false],
    ['another key', 'a', true, false, false],
  ])('a row drawn as a button is pressed by %s', (_name, key, onRow, isComposing, pressed) => {
    const row = el('<div role="button" tabindex="0"><button type="button"></button></div>');
    const target = onRow ? row : row.firstElementChild;
    expect(isPress({ key, target, currentTarget: row, isComposing })).toBe(pressed);
  });
});

describe('the volume panel from the keyboard', () => {
  it.each([
    ['Tab on the button goes into the panel', false, 'button', 'into'],
    ['Shift+Tab on the button leaves it, closed', true, 'button', 'out'],
    ['Shift+Tab on its first control goes back to the button', true, 'first', 'backToButton'],
    ['Tab on its last control leaves it, closed', false, 'last', 'out'],
    ['Tab between its controls is the browser’s', false, 'other', null],
  ] as const)('%s', (_name, shift, at, step) => {
    expect(volumePanelKey('Tab', shift, at)).toBe(step);
  });
});

describe('a modal panel’s keys', () => {
  // jsdom lays nothing out: a control counts as shown unless it is hidden.
  beforeEach(() => {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return (this.hasAttribute('hidden') ? [] : [{}]) as unknown as DOMRectList;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const dialog = () => {
    const panel = el(
      '<div tabindex="-1" role="dialog"><button type="button" hidden>h</button><input type="text" /><button type="button">취소</button><button type="button">확인</button><button type="button" disabled>x</button></div>',
    );
    const behind = el('<button type="button">뒤</button>');
    document.body.append(panel, behind);
    const [, field, cancel, ok] = [...panel.children] as HTMLElement[];
    return { panel, behind, field, cancel, ok };
  };
  type Place = keyof ReturnType<typeof dialog>;

  it.each([
    ['Tab on the last control goes round to the first, past hidden and disabled ones', 'Tab', false, 'ok', 'field', true],
    ['Shift+Tab on the first control goes round to the last', 'Tab', true, 'field', 'ok', true],
    ['Shift+Tab on the panel itself goes to the last control', 'Tab', true, 'panel', 'ok', true],
    ['Tab from behind the panel comes into it', 'Tab', false, 'behind', 'field', true],
    ['Shift+Tab from behind the panel comes into it at the end', 'Tab', true, 'behind', 'ok', true],
    ['Tab between controls is the engine’s', 'Tab', false, 'field', 'field', false],
    ['Shift+Tab between controls is the engine’s', 'Tab', true, 'cancel', 'cancel', false],
    ['WebKitGTK’s Shift+Tab between controls is the engine’s', 'Unidentified', true, 'cancel', 'cancel', false],
    // WebKitGTK's Shift+Tab: the key ISO_Left_Tab, seen as "Unidentified" with the code "Tab".
    ['WebKitGTK’s Shift+Tab on the first control goes round to the last', 'Unidentified', true, 'field', 'ok', true],
    ['WebKitGTK’s Shift+Tab on the panel itself goes to the last control', 'Unidentified', true, 'panel', 'ok', true],
    ['WebKitGTK’s Shift+Tab from behind the panel comes into it at the end', 'Unidentified', true, 'behind', 'ok', true],
  ] as const)('%s', (_name, key, shiftKey, from, to, prevented) => {
    const d = dialog();
    d[from as Place].focus();
    const asked = vi.fn(() => 'ok' as const);
    const e = new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey, cancelable: true });
    expect(modalPanelKey(e, d.panel, asked)).toBe(null);
    expect(asked).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(d[to as Place]);
    expect(e.defaultPrevented).toBe(prevented);
  });

  // A menu of plain rows has no control in the Tab order: Tab walks its rows, never out of it.
  const menu = () => {
    const panel = el(
      '<div tabindex="-1" role="menu"><div role="menuitem" tabindex="-1">a</div><div role="menuitem" tabindex="-1" aria-disabled="true">x</div><div role="menuitemcheckbox" tabindex="-1">b<button type="button">up</button></div><div role="menuitem" tabindex="-1">c</div></div>',
    );
    const behind = el('<button type="button">폴더</button>');
    document.body.append(behind, panel);
    const [a, , b, c] = [...panel.children] as HTMLElement[];
    return { panel, behind, a, b, up: b.firstElementChild as HTMLElement, c };
  };
  type Row = keyof ReturnType<typeof menu>;

  it.each([
    ['Tab on the menu itself goes to its first row', false, 'panel', 'a'],
    ['Tab on a row goes to the next, past a disabled one', false, 'a', 'b'],
    ['Tab on a row goes to a button of its own', false, 'b', 'up'],
    ['Tab on the last row goes round to the first', false, 'c', 'a'],
    ['Shift+Tab on the first row goes round to the last', true, 'a', 'c'],
    ['Shift+Tab on a row’s button goes back to the row', true, 'up', 'b'],
    ['Shift+Tab from behind the menu comes into it at the end', true, 'behind', 'c'],
  ] as const)('%s', (_name, shiftKey, from, to) => {
    const m = menu();
    for (const key of ['Tab', 'Unidentified']) {
      m[from as Row].focus();
      const e = new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey, cancelable: true });
      expect(modalPanelKey(e, m.panel, () => null)).toBe(null);
      expect(document.activeElement).toBe(m[to as Row]);
      expect(e.defaultPrevented).toBe(true);
    }
  });

  it.each([
    ['a key with an action is the panel’s alone', 'Enter', 'ok', true],
    ['a key without one goes on', 'Enter', null, false],
  ] as const)('%s', (_name, key, action, stopped) => {
    const d = dialog();
    const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true });
    const asked = vi.fn(() => action);
    const stop = vi.spyOn(e, 'stopPropagation');
    expect(modalPanelKey(e, d.panel, asked)).toBe(action);
    expect(asked).toHaveBeenCalledWith(e, d.panel);
    expect(e.defaultPrevented).toBe(stopped);
    expect(stop).toHaveBeenCalledTimes(stopped ? 1 : 0);
  });

  // The key that opened the panel (a menu row's Enter, taken by the menu) reaches the panel's
  // handler next, on the same target.
  it.each(['Enter', 'Escape', 'Tab'])('%s that something else took already is left alone', (key) => {
    const d = dialog();
    d.ok.focus();
    const e = new KeyboardEvent('keydown', { key, cancelable: true });
    e.preventDefault();
    const asked = vi.fn(() => 'ok' as const);
    expect(modalPanelKey(e, d.panel, asked)).toBe(null);
    expect(asked).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(d.ok);
  });
});
