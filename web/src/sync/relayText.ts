// The relay's texts and the reading of the address the user applies.
import type { RelayRoundResult } from '../shell/commandTypes';
import { hourMinute } from '../library/views/viewText';
import { skippedText } from './hubText';

export const RELAY_GAP_NOTE = ' · 30일 넘게 떨어져 있던 사이는 데이터 폴더 기록으로 메움';

/**
 * "↑1 ↓2", with the note when the relay no longer held what this device missed, and the other
 * devices' logs whose lines could not land.
 */
export function relayRoundText(r: RelayRoundResult): string {
  return `↑${r.up} ↓${r.down}` + (r.gap ? RELAY_GAP_NOTE : '') + skippedText(r.skipped);
}

/** The address as stored: trimmed, without the "/" at its end. */
export function relayUrlFromField(text: string): string {
  return text.trim().replace(/\/+$/, '');
}

/** The relay line under the buttons; "" when there is nothing to show. */
export function relayLineText(v: { relayMsg: string; relayAt: number; relayLive: boolean; relayConnected: boolean }): string {
  if (v.relayMsg === '' || v.relayMsg.startsWith('⚠')) return v.relayMsg;
  return `✓ ${hourMinute(v.relayAt)} · ${v.relayLive && v.relayConnected ? '실시간 연결됨' : '연결 대기'} · ${v.relayMsg}`;
}

/** Said of the relay while neither its stream nor its rounds get through. */
export const RELAY_UNREACHED = '중계 안 닿음';

/** The relay's word in the sync summary: live only while the stream is open. */
export function relayWord(v: { relayLive: boolean; relayConnected: boolean; relayDown: boolean; relayMsg: string }): string {
  if (v.relayLive && v.relayConnected) return '실시간';
  if (v.relayDown || v.relayMsg.startsWith('⚠')) return RELAY_UNREACHED;
  return '중계';
}

/** The check line after the relay answered with its version. */
export function relayCheckText(version: string): string {
  return `✓ 중계 서버 ${version} — 연결됩니다`;
}
