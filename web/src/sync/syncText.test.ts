import { describe, expect, it } from 'vitest';
import { syncLibraryLine, syncStateLine, syncStatusLine, type StateView, type SummaryView } from './syncText';

const summary = (v: Partial<SummaryView>): SummaryView => ({
  state: 'ok',
  root: '',
  hubOn: false,
  relayUrl: '',
  relayLive: false,
  relayConnected: false,
  relayDown: false,
  relayMsg: '',
  devices: 0,
  ...v,
});

describe('syncStatusLine', () => {
  it.each<[string, Partial<SummaryView>, string]>([
    ['nothing set up', {}, '꺼짐 (이 기기 안)'],
    ['nothing set up, before any pass', { state: 'off' }, '꺼짐 (이 기기 안)'],
    ['a folder, an open relay stream and two logs', { root: '/s', relayUrl: 'https://r', relayLive: true, relayConnected: true, devices: 2 }, '폴더 + 실시간 · 기기 2대'],
    ['a stream asked for and not open yet', { relayUrl: 'https://r', relayLive: true, devices: 1 }, '중계 · 기기 1대'],
    ['a stream refused or lost', { relayUrl: 'https://r', relayLive: true, relayDown: true, devices: 1 }, '중계 안 닿음 · 기기 1대'],
    ['rounds failing, no stream yet', { relayUrl: 'https://r', relayMsg: '⚠ 중계에 닿지 못함: x', devices: 1 }, '중계 안 닿음 · 기기 1대'],
    ['an open stream after a failed round', { relayUrl: 'https://r', relayLive: true, relayConnected: true, relayMsg: '⚠ x', devices: 1 }, '실시간 · 기기 1대'],
    ['every way, relay not live', { root: '/s', hubOn: true, relayUrl: 'https://r', devices: 3 }, '폴더 + GitHub + 중계 · 기기 3대'],
    ['GitHub alone, after a pass stopped by an edit', { hubOn: true, state: 'idle', devices: 1 }, 'GitHub · 기기 1대'],
    ['a pass running', { root: '/s', state: 'syncing' }, '동기화 중…'],
    ['an error wins over everything', { root: '/s', state: 'error' }, '⚠ 오류'],
  ])('%s', (_name, v, want) => {
    expect(syncStatusLine(summary(v))).toBe(want);
  });
});

describe('syncStateLine', () => {
  const at = new Date(2026, 11, 16, 9, 5, 7).getTime();
  const when = new Date(at).toLocaleString('ko-KR');
  it.each<[string, Partial<StateView>, string]>([
    ['never synced', {}, ''],
    ['error shows the message', { state: 'error', message: '저장 실패: disk full', lastAt: at }, '⚠ 저장 실패: disk full'],
    ['syncing', { state: 'syncing', lastAt: at }, '동기화 중…'],
    ['synced', { lastAt: at, devices: 2 }, `✓ ${when} · 기기 2대의 기록`],
    ['synced with unreadable lines', { lastAt: at, devices: 1, bad: 3 }, `✓ ${when} · 기기 1대의 기록 · 읽지 못한 줄 3`],
  ])('%s', (_name, v, want) => {
    expect(syncStateLine({ state: 'ok', message: '', lastAt: 0, devices: 0, bad: 0, ...v })).toBe(want);
  });

  it('names whether the library has items and counts backups', () => {
    expect(syncLibraryLine(0, 0)).toBe('라이브러리: 항목 없음 · 백업 0개 (기기별)');
    expect(syncLibraryLine(5, 3)).toBe('라이브러리: 항목 있음 · 백업 3개 (기기별)');
  });
});
