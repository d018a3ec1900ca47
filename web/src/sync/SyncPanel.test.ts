// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { appInfo, layoutState } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { defaultSettings } from '../shell/settingsDefaults';
import { render, settle, unmountAll } from '../test/mount';
import { syncClient } from './syncClient.svelte';
import SyncPanel from './SyncPanel.svelte';
import { resetSyncRow } from './syncRow.svelte';

const button = (root: ParentNode, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
const field = (root: ParentNode) => root.querySelector<HTMLInputElement>('input[aria-label="데이터 폴더"]');

function type(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event('input'));
  flushSync();
}

let confirm: ReturnType<typeof vi.fn>;
let toast: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  settingsStore.s = { ...defaultSettings(), tavroRoot: '/old' };
  // The settings page being opened.
  resetSyncRow();
  appInfo.platform = 'linux';
  syncClient.state = 'ok';
  syncClient.message = '';
  confirm = vi.fn(async () => true);
  vi.spyOn(layoutState, 'confirm').mockImplementation(confirm as never);
  toast = vi.spyOn(layoutState, 'toast').mockImplementation(() => {});
});

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

describe('the data folder', () => {
  it('is applied only when the trimmed text differs from the folder in use', () => {
    const el = render(SyncPanel);
    const input = field(el)!;
    expect(input.value).toBe('/old');
    type(input, '  /old ');
    expect(button(el, '적용')!.disabled).toBe(true);
    type(input, '/new');
    expect(button(el, '적용')!.disabled).toBe(false);
  });

  it.each([
    ['another folder', ' /new ', '/new', '이 기기의 라이브러리 기록을 「/new」 로 옮겨 그 폴더의 다른 기기 기록과 합칩니다. 지우는 것은 없습니다.'],
    ['the empty field (this device only)', '  ', '', '이후로는 이 기기 안에만 저장합니다. 지금까지 합쳐진 라이브러리는 그대로 남습니다.'],
  ])('asks first and moves to %s', async (_name, typed, root, question) => {
    const change = vi.spyOn(syncClient, 'changeRoot').mockResolvedValue();
    const el = render(SyncPanel);
    type(field(el)!, typed);
    button(el, '적용')!.click();
    await settle();
    expect(confirm).toHaveBeenCalledWith('데이터 폴더를 바꿀까요?', question, '바꾸기');
    expect(change).toHaveBeenCalledWith(root);
    expect(toast).toHaveBeenCalledWith('데이터 폴더를 바꿨습니다', 'ok');
  });

  it('declined: nothing moves and the field shows the folder in use again', async () => {
    confirm.mockResolvedValue(false);
    const change = vi.spyOn(syncClient, 'changeRoot');
    const el = render(SyncPanel);
    type(field(el)!, '/new');
    button(el, '적용')!.click();
    await settle();
    expect(change).not.toHaveBeenCalled();
    expect(field(el)!.value).toBe('/old');
  });

  it('a pass that fails after the move is told by an error toast', async () => {
    vi.spyOn(syncClient, 'changeRoot').mockImplementation(async () => {
      syncClient.state = 'error';
      syncClient.message = 'Permission denied (os error 13)';
    });
    const el = render(SyncPanel);
    type(field(el)!, '/new');
    button(el, '적용')!.click();
    await settle();
    expect(toast).toHaveBeenCalledWith('동기화: Permission denied (os error 13)', 'error');
  });

  it('a failed move says under the field what failed, then the system\'s text; no toast, keeps the typed text; the next apply clears it', async () => {
    const change = vi.spyOn(syncClient, 'changeRoot').mockRejectedValueOnce('No such file or directory (os error 2)');
    const el = render(SyncPanel);
    type(field(el)!, '/gone/kvl');
    button(el, '적용')!.click();
    await settle();
    expect(el.querySelector('.move-error')?.textContent).toBe('✗ 새 데이터 폴더를 만들거나 그리로 기록을 옮기지 못했습니다: No such file or directory (os error 2)');
    expect(toast).not.toHaveBeenCalled();
    expect([field(el)!.value, settingsStore.s.tavroRoot]).toEqual(['/gone/kvl', '/old']);

    change.mockResolvedValueOnce();
    button(el, '적용')!.click();
    await settle();
    expect(el.querySelector('.move-error')).toBeNull();
  });

  it('"지금 동기화" runs a manual pass, only while a folder is set', () => {
    const run = vi.spyOn(syncClient, 'run').mockResolvedValue();
    const el = render(SyncPanel);
    button(el, '지금 동기화')!.click();
    expect(run).toHaveBeenCalledWith('manual');
    settingsStore.s.tavroRoot = '';
    flushSync();
    expect(button(el, '지금 동기화')).toBeUndefined();
  });

  it.each(['android', 'ios'])('has no entry on %s', (platform) => {
    appInfo.platform = platform;
    const el = render(SyncPanel);
    expect(field(el)).toBeNull();
    expect(button(el, '지금 동기화')).toBeUndefined();
    expect(el.textContent).toContain('라이브러리는 기기마다 따로 쓰는 기록으로 저장됩니다.');
  });
});

describe('the state lines', () => {
  it('show the error, the dataset folder with this device, and the library counts', () => {
    syncClient.state = 'error';
    syncClient.message = '저장 실패: disk full';
    syncClient.dir = '/old/apps/kvl/library';
    syncClient.dev = 'dev-1';
    const el = render(SyncPanel);
    const state = el.querySelector('.state-line')!;
    expect([state.textContent, state.classList.contains('bad')]).toEqual(['⚠ 저장 실패: disk full', true]);
    const dir = el.querySelector<HTMLElement>('.dir')!;
    expect([dir.textContent, dir.title]).toEqual(['/old/apps/kvl/library · 이 기기 dev-1', '/old/apps/kvl/library']);
    expect(el.querySelector('.library-line')!.textContent).toMatch(/^라이브러리: 항목 (있음|없음) · 백업 \d+개 \(기기별\)$/);
    const google = button(el, 'Google 로 로그인 (준비 중)')!;
    expect([google.disabled, google.title]).toEqual([true, '다음 버전에서 제공합니다']);
  });
});

describe('typed and not applied', () => {
  it('the folder and the relay address stay through closing and opening the row, until the next visit', () => {
    settingsStore.s.relay = { url: 'https://r.example' };
    resetSyncRow();
    let el = render(SyncPanel);
    const folderInput = field(el)!;
    expect([folderInput.getAttribute('autocorrect'), folderInput.getAttribute('autocapitalize'), folderInput.getAttribute('spellcheck')]).toEqual(['off', 'off', 'false']);
    type(folderInput, '/typed');
    type(el.querySelector<HTMLInputElement>('input[aria-label="중계 서버 주소"]')!, 'https://typed.example');
    unmountAll();
    el = render(SyncPanel);
    expect([field(el)!.value, el.querySelector<HTMLInputElement>('input[aria-label="중계 서버 주소"]')!.value]).toEqual(['/typed', 'https://typed.example']);
    unmountAll();
    resetSyncRow();
    el = render(SyncPanel);
    expect([field(el)!.value, el.querySelector<HTMLInputElement>('input[aria-label="중계 서버 주소"]')!.value]).toEqual(['/old', 'https://r.example']);
  });
});

describe('the relay block', () => {
  const relayField = (root: ParentNode) => root.querySelector<HTMLInputElement>('input[aria-label="중계 서버 주소"]');

  beforeEach(() => {
    syncClient.relayMsg = '';
    syncClient.relayAt = 0;
  });

  it('is there only while an address is stored', () => {
    const el = render(SyncPanel);
    expect(relayField(el)).toBeNull();
    expect(el.textContent).not.toContain('실시간 중계 서버');
    settingsStore.s.relay = { url: 'https://r.example' };
    flushSync();
    expect(el.querySelector('.relay small')?.textContent).toBe('실시간 중계 서버 (선택)');
    settingsStore.s.relay = { url: '' };
    flushSync();
    expect(relayField(el)).toBeNull();
  });

  it('offers "적용" only for another address and "연결 확인" only for a typed one', () => {
    settingsStore.s.relay = { url: 'https://r.example' };
    resetSyncRow();
    const el = render(SyncPanel);
    const input = relayField(el)!;
    const block = el.querySelector('.relay')!;
    expect([input.value, input.placeholder, input.getAttribute('spellcheck')]).toEqual(['https://r.example', 'https://…/relay', 'false']);
    type(input, ' https://r.example ');
    expect([button(block, '적용')!.disabled, button(block, '연결 확인')!.disabled]).toEqual([true, false]);
    type(input, 'https://r.example/');
    expect(button(block, '적용')!.disabled).toBe(false);
    type(input, '  ');
    expect([button(block, '적용')!.disabled, button(block, '연결 확인')!.disabled]).toEqual([false, true]);
  });

  it.each([
    ['⚠ 중계에 닿지 못함: refused', true, '⚠ 중계에 닿지 못함: refused'],
    ['↑2 ↓1', false, /^✓ .*\d\d:\d\d · 연결 대기 · ↑2 ↓1$/],
  ])('shows the relay line for %s', (msg, bad, text) => {
    settingsStore.s.relay = { url: 'https://r.example' };
    syncClient.relayMsg = msg;
    syncClient.relayAt = 1_700_000_000_000;
    const el = render(SyncPanel);
    const line = el.querySelector('.relay-line')!;
    expect(line.textContent).toMatch(text);
    expect(line.classList.contains('bad')).toBe(bad);
  });
});
