// The library's import and export: a pasted or chosen file read into a folder, the shown folder
// written to a file.
import { appInfo, layoutState } from '../shell/layout.svelte';
import { chooseOpenPath, chooseSavePath, commandApi, inApp } from '../shell/commandApi';
import { asFolder, libraryStore } from './libraryStore.svelte';

export const NOT_LIBRARY = '라이브러리 형식이 아닙니다';

function isMobileAgent(): boolean {
  return typeof navigator !== 'undefined' && /Android|iPhone|iPad/.test(navigator.userAgent);
}

/** Whether files can be chosen with the system's dialogs here. */
export function fileActions(): boolean {
  return inApp && !appInfo.mobile && !isMobileAgent();
}

/** Imports a text; answers what the toast said. */
export function importText(text: string, folder: string | null): string {
  let result: { added: number; skipped: number } | null = null;
  try {
    result = libraryStore.importText(text, asFolder(folder), true);
  } catch {
    result = null;
  }
  if (!result) {
    layoutState.toast(NOT_LIBRARY, 'error');
    return NOT_LIBRARY;
  }
  const msg = `${result.added}개 추가 · ${result.skipped}개는 이미 있어 건너뜀`;
  layoutState.toast(msg, 'ok');
  return msg;
}

export async function importPaste(folder: string | null): Promise<void> {
  const text = await layoutState.ask('가져오기', '', {
    multiline: true,
    message: 'kinvale.jsonl 내용(또는 .json 내보내기)을 붙여넣으세요. 이미 있는 재생목록/영상은 건너뜁니다.',
    okLabel: '가져오기',
  });
  if (text && text.trim()) importText(text, folder);
}

export const READ_FAILED = '파일을 읽지 못했습니다';
export const WRITE_FAILED = '파일에 쓰지 못했습니다';

/** The path the user chose, or null when cancelled; a failing dialog is told and reads as cancelled. */
async function chosen(choose: () => Promise<unknown>): Promise<string | null> {
  try {
    const path = await choose();
    const file = Array.isArray(path) ? path[0] : path;
    return typeof file === 'string' && file ? file : null;
  } catch (e) {
    layoutState.error(e);
    return null;
  }
}

export async function importFile(folder: string | null): Promise<void> {
  const file = await chosen(() =>
    chooseOpenPath({ title: '가져오기', filters: [{ name: 'Library', extensions: ['jsonl', 'json'] }], multiple: false }),
  );
  if (!file) return;
  let text: string;
  try {
    text = await commandApi.fileRead(file);
  } catch (e) {
    layoutState.error(e, READ_FAILED);
    return;
  }
  importText(text, folder);
}

/** Writes the shown folder (the whole library for none) to a file the user picks. */
export async function exportFile(sel: string | null): Promise<void> {
  const file = await chosen(() =>
    chooseSavePath({ title: '내보내기', defaultPath: 'kinvale.jsonl', filters: [{ name: 'Library', extensions: ['jsonl'] }] }),
  );
  if (!file) return;
  try {
    await commandApi.fileWrite(file, libraryStore.exportText(sel));
  } catch (e) {
    layoutState.error(e, WRITE_FAILED);
    return;
  }
  layoutState.toast('내보냈습니다', 'ok');
}
