// Texts of the sync row on the settings page, from the controller's state.

import type { SyncState } from './syncClient.svelte';
import { relayWord } from './relayText';

export interface SummaryView {
  state: SyncState;
  /** The sync root setting as stored. */
  root: string;
  hubOn: boolean;
  relayUrl: string;
  relayLive: boolean;
  /** The live stream is open now. */
  relayConnected: boolean;
  /** The stream was refused or lost since it was last open. */
  relayDown: boolean;
  relayMsg: string;
  devices: number;
}

/** The one-line summary in the row header. */
export function syncStatusLine(v: SummaryView): string {
  if (v.state === 'error') return '⚠ 오류';
  if (v.state === 'syncing') return '동기화 중…';
  const ways: string[] = [];
  if (v.root !== '') ways.push('폴더');
  if (v.hubOn) ways.push('GitHub');
  if (v.relayUrl !== '') ways.push(relayWord(v));
  return ways.length > 0 ? `${ways.join(' + ')} · 기기 ${v.devices}대` : '꺼짐 (이 기기 안)';
}

export interface StateView {
  state: SyncState;
  message: string;
  lastAt: number;
  devices: number;
  bad: number;
}

/** The state line of the open row. */
export function syncStateLine(v: StateView): string {
  if (v.state === 'error') return `⚠ ${v.message}`;
  if (v.state === 'syncing') return '동기화 중…';
  if (v.lastAt === 0) return '';
  const at = new Date(v.lastAt).toLocaleString('ko-KR');
  return `✓ ${at} · 기기 ${v.devices}대의 기록` + (v.bad !== 0 ? ` · 읽지 못한 줄 ${v.bad}` : '');
}

export function syncLibraryLine(nodes: number, snapshots: number): string {
  return `라이브러리: 항목 ${nodes > 0 ? '있음' : '없음'} · 백업 ${snapshots}개 (기기별)`;
}

/** What a failed move of the data folder says before the text it failed with. */
export const MOVE_FAILED = '새 데이터 폴더를 만들거나 그리로 기록을 옮기지 못했습니다';

/** The question before the data folder changes to `root` (trimmed). */
export function dataFolderQuestion(root: string): string {
  return root !== ''
    ? `이 기기의 라이브러리 기록을 「${root}」 로 옮겨 그 폴더의 다른 기기 기록과 합칩니다. 지우는 것은 없습니다.`
    : '이후로는 이 기기 안에만 저장합니다. 지금까지 합쳐진 라이브러리는 그대로 남습니다.';
}

/** Desktop platforms get the data folder entry; phones and tablets do not. */
export function hasFolderEntry(platform: string): boolean {
  return platform === 'macos' || platform === 'windows' || platform === 'linux';
}
