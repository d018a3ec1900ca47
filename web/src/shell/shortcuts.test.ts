// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { shortcutFor, type KeyInput, type ShortcutContext } from './shortcuts';

const targets = {
  body: () => document.body,
  input: () => Object.assign(document.createElement('input'), { type: 'text' }),
  textarea: () => document.createElement('textarea'),
  editable: () => {
    const d = document.createElement('div');
    d.setAttribute('contenteditable', 'true');
    document.body.append(d);
    return d;
  },
  button: () => document.createElement('button'),
  slider: () => Object.assign(document.createElement('input'), { type: 'range' }),
};

function key(code: string, mods = '', target: keyof typeof targets = 'body', isComposing = false): KeyInput {
  return {
    code,
    ctrlKey: mods.includes('c'),
    metaKey: mods.includes('m'),
    altKey: mods.includes('a'),
    shiftKey: mods.includes('s'),
    isComposing,
    target: targets[target](),
  };
}

const ctx: ShortcutContext = {
  layout: 'expanded',
  page: 'library',
  overlayOpen: false,
  npOverlay: false,
  multiSelect: false,
  itemOpen: false,
  hasRows: true,
};

describe('shortcutFor', () => {
  it.each([
    ['Ctrl + = inside a text field raises the reading scale', key('Equal', 'c', 'input'), {}, 'readUp'],
    ['⌘ + numpad - lowers it', key('NumpadSubtract', 'm'), {}, 'readDown'],
    ['Ctrl + 0 with a dialog open resets it', key('Digit0', 'c'), { overlayOpen: true }, 'readReset'],
    ['Ctrl + Alt + = is not a scale key', key('Equal', 'ca'), {}, null],
    ['a composition ignores everything', key('Equal', 'c', 'input', true), {}, null],
    ['Space plays or pauses', key('Space'), {}, 'playPause'],
    ['Space in a text field types a space', key('Space', '', 'input'), {}, null],
    ['Space in a text area types a space', key('Space', '', 'textarea'), {}, null],
    ['Space in an editable element types a space', key('Space', '', 'editable'), {}, null],
    ['Space on a button presses the button', key('Space', '', 'button'), {}, null],
    ['Space on a slider moves nothing else', key('Space', '', 'slider'), {}, null],
    ['Space with a menu or dialog open does nothing', key('Space'), { overlayOpen: true }, null],
    ['Shift + ArrowLeft is the previous track', key('ArrowLeft', 's'), {}, 'prevTrack'],
    ['Shift + ArrowRight is the next track', key('ArrowRight', 's'), {}, 'nextTrack'],
    ['ArrowLeft seeks back', key('ArrowLeft'), {}, 'seekBack'],
    ['ArrowRight on a slider is the slider’s', key('ArrowRight', '', 'slider'), {}, null],
    ['Alt + ArrowLeft on the library goes back and does not seek', key('ArrowLeft', 'a'), {}, 'libBack'],
    ['Alt + ArrowRight on the library goes forward', key('ArrowRight', 'a'), {}, 'libForward'],
    ['Alt + ArrowLeft elsewhere does nothing', key('ArrowLeft', 'a'), { page: 'search' }, null],
    ['Ctrl + ArrowUp raises the volume', key('ArrowUp', 'c'), {}, 'volumeUp'],
    ['⌘ + ArrowDown lowers it', key('ArrowDown', 'm'), {}, 'volumeDown'],
    ['Escape closes the now-playing overlay first', key('Escape'), { npOverlay: true, multiSelect: true }, 'closeNp'],
    ['Escape ends multi-select', key('Escape'), { multiSelect: true, itemOpen: true }, 'endSelect'],
    ['Escape with an opened item goes back', key('Escape'), { itemOpen: true }, 'libBack'],
    ['Escape with nothing to do', key('Escape'), {}, null],
    ['Ctrl + A picks every row', key('KeyA', 'c'), {}, 'selectAll'],
    ['Ctrl + A with an opened item is not handled', key('KeyA', 'c'), { itemOpen: true }, null],
    ['Ctrl + A in an empty list is not handled', key('KeyA', 'c'), { hasRows: false }, null],
    ['Ctrl + [ goes back', key('BracketLeft', 'c'), {}, 'libBack'],
    ['Ctrl + ] goes forward', key('BracketRight', 'c'), {}, 'libForward'],
    ['Ctrl + F finds in the library from any page', key('KeyF', 'c'), { page: 'settings' }, 'findInLibrary'],
    ['Ctrl + , opens the settings', key('Comma', 'c'), {}, 'toggleSettings'],
    ['Ctrl + Shift + \\ toggles the side column', key('Backslash', 'cs'), { layout: 'medium' }, 'toggleSide'],
    ['Ctrl + Shift + \\ in the compact layout', key('Backslash', 'cs'), { layout: 'compact' }, null],
    ['Ctrl + Alt + \\ toggles the now-playing column', key('Backslash', 'ca'), {}, 'toggleNp'],
    ['Ctrl + Alt + \\ outside the expanded layout', key('Backslash', 'ca'), { layout: 'medium' }, null],
    ['Ctrl + \\ toggles the middle column', key('Backslash', 'c'), {}, 'toggleMid'],
    ['Ctrl + \\ in the medium layout', key('Backslash', 'c'), { layout: 'medium' }, null],
    ['Ctrl + , inside a text field is the field’s', key('Comma', 'c', 'input'), {}, null],
  ] as const)('%s', (_name, input, extra, action) => {
    expect(shortcutFor(input, { ...ctx, ...extra })).toBe(action);
  });
});
