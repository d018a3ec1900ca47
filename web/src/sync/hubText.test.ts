import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../shell/settingsDefaults';
import { hubFolderText, hubLineText, hubRoundText, matchRepo, normalisedHub, repoCheckText, repoFromField } from './hubText';

describe('the repository pattern', () => {
  it.each([
    ['alice/notes', 'alice', 'notes'],
    ['https://github.com/a/b.git', 'a', 'b'],
    ['https://github.com/a/b', 'a', 'b'],
    ['git@github.com:a/b', 'a', 'b'],
    ['git@github.com:a/b.git', 'a', 'b'],
    ['alice/notes/', 'alice', 'notes'],
    ['a/b/c', 'b', 'c'],
    ['my.org_1-x/lib.v2', 'my.org_1-x', 'lib.v2'],
    ['https://github.com/a/b/tree/main', 'tree', 'main'],
  ])('%s gives %s / %s', (text, owner, repo) => {
    expect(matchRepo(text)).toEqual({ owner, repo });
  });

  it.each(['notes', '', 'a b/c d', 'a/', '/b'])('%j names no repository', (text) => {
    expect(matchRepo(text)).toBeNull();
  });

  it('a field without a match keeps its text as the repository', () => {
    expect(repoFromField('  notes ')).toEqual({ owner: '', repo: 'notes' });
    expect(repoFromField(' https://github.com/a/b.git ')).toEqual({ owner: 'a', repo: 'b' });
  });
});

describe('normalising the hub settings', () => {
  const hub = (over: object) => ({ ...defaultSettings().hub, on: true, ...over });
  it.each([
    ['a whole address in the repository field', { owner: '', repo: 'https://github.com/a/b.git' }, { owner: 'a', repo: 'b' }],
    ['an owner/repo pasted into the owner field', { owner: ' a/b ', repo: 'x' }, { owner: 'a', repo: 'b' }],
    ['the repository field wins over the owner field', { owner: 'c/d', repo: 'a/b' }, { owner: 'a', repo: 'b' }],
    ['plain names are trimmed', { owner: ' a ', repo: ' b\t' }, { owner: 'a', repo: 'b' }],
    ['an emptied branch is main', { branch: '  ' }, { branch: 'main' }],
    ['slashes around the folder go', { dir: ' //sync/x/ ' }, { dir: 'sync/x' }],
    ['an emptied folder stays empty', { dir: '' }, { dir: '' }],
  ])('%s', (_label, input, expected) => {
    expect(normalisedHub(hub({ owner: 'o', repo: 'r', ...input }))).toMatchObject(expected);
  });

  it('names the top of the repository when the folder is empty', () => {
    expect(hubFolderText('')).toBe('(맨 위)/apps/kvl/library/log/');
    expect(hubFolderText('sync')).toBe('sync/apps/kvl/library/log/');
  });
});

describe('hub texts', () => {
  it.each([
    [{ up: 1, down: 0, files: 3, retry: 2 }, '↑1 ↓0 · 다시 시도 2'],
    [{ up: 1, down: 0, files: 3, retry: 0 }, '↑1 ↓0'],
    [{ up: 0, down: 12, files: 3, retry: 0 }, '↑0 ↓12'],
    [{ up: 0, down: 1, files: 2, retry: 0, skipped: [] }, '↑0 ↓1'],
    [{ up: 0, down: 1, files: 2, retry: 1, skipped: ['..jsonl'] }, '↑0 ↓1 · 다시 시도 1 · 건너뜀 1개: ..jsonl'],
    [
      { up: 0, down: 0, files: 5, retry: 0, skipped: ['a', 'b', 'c', 'd'] },
      '↑0 ↓0 · 건너뜀 4개: a, b, c, …',
    ],
    [
      { up: 0, down: 0, files: 1, retry: 0, skipped: ['가'.repeat(300)] },
      `↑0 ↓0 · 건너뜀 1개: ${'가'.repeat(40)}…`,
    ],
  ])('round %j', (r, text) => {
    expect(hubRoundText(r)).toBe(text);
  });

  it('the hub line shows a failure as it is and a success with time and files', () => {
    expect(hubLineText({ hubMsg: '', hubAt: 0, hubFiles: 0 })).toBe('');
    expect(hubLineText({ hubMsg: '⚠ network: x', hubAt: 5, hubFiles: 2 })).toBe('⚠ network: x');
    const at = new Date(2026, 0, 2, 9, 5).getTime();
    expect(hubLineText({ hubMsg: '↑1 ↓0', hubAt: at, hubFiles: 3 })).toMatch(/^✓ .*09.*05.* · 허브 기록 3개 · ↑1 ↓0$/);
  });

  it.each([
    [{ fullName: 'a/b', private: true, defaultBranch: 'main', canPush: true }, '✓ a/b (비공개, 쓰기 가능)'],
    [{ fullName: 'a/b', private: false, defaultBranch: 'main', canPush: false }, '✓ a/b (⚠ 공개 저장소 — 라이브러리가 누구에게나 보입니다, ⚠ 쓰기 권한 없음)'],
  ])('check line for %j', (info, text) => {
    expect(repoCheckText(info)).toBe(text);
  });
});
