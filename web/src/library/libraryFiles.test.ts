import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = await vi.hoisted(async () => (await import('../test/commandApiFake')).fakeCommandApi({ fileRead: vi.fn(), fileWrite: vi.fn() }));
vi.mock('../shell/commandApi', () => import('../test/commandApiFake').then((m) => m.commandApiModule(api)));

const { exportFile, importFile } = await import('./libraryFiles');
const shell = await import('../shell/commandApi');
const { layoutState } = await import('../shell/layout.svelte');

const chooseOpen = vi.mocked(shell.chooseOpenPath);
const chooseSave = vi.mocked(shell.chooseSavePath);

beforeEach(() => {
  layoutState.toasts = [];
  api.fileRead.mockReset();
  api.fileWrite.mockReset();
  chooseOpen.mockReset();
  chooseSave.mockReset();
});

describe('the system file choosers', () => {
  it('are titled in the program\'s words, with the filter named as the file kind', async () => {
    await importFile(null);
    await exportFile(null);
    expect(chooseOpen).toHaveBeenCalledWith({ title: '가져오기', filters: [{ name: 'Library', extensions: ['jsonl', 'json'] }], multiple: false });
    expect(chooseSave).toHaveBeenCalledWith({ title: '내보내기', defaultPath: 'kinvale.jsonl', filters: [{ name: 'Library', extensions: ['jsonl'] }] });
    expect(layoutState.toasts).toEqual([]);
  });
});

describe('a file the system refuses', () => {
  it.each([
    [
      'reading the chosen file',
      async () => {
        chooseOpen.mockResolvedValueOnce('/media/gone/kinvale.jsonl');
        api.fileRead.mockRejectedValueOnce('/media/gone/kinvale.jsonl: No such file or directory (os error 2)');
        await importFile(null);
      },
      '파일을 읽지 못했습니다: /media/gone/kinvale.jsonl: No such file or directory (os error 2)',
    ],
    [
      'writing the export',
      async () => {
        chooseSave.mockResolvedValueOnce('/media/ro/kinvale.jsonl');
        api.fileWrite.mockRejectedValueOnce('Read-only file system (os error 30)');
        await exportFile(null);
      },
      '파일에 쓰지 못했습니다: Read-only file system (os error 30)',
    ],
  ])('says what failed before the system\'s text: %s', async (_name, run, text) => {
    await run();
    expect(layoutState.toasts).toEqual([expect.objectContaining({ text, kind: 'error' })]);
  });
});
