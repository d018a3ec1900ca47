// Texts of the AI settings rows, as pure functions of the page state.
import type { GatewayStatus } from '../shell/commandTypes';

// "🔑 저장됨", "🔑 다른 앱 키 사용" or "키 없음" for a key state.
export { keyBadge as keyStateText } from '../shell/settings-page/settingsRows';

/** The outcome line of a settings action, shown under the control that started it. */
export interface ResultLine {
  ok: boolean;
  text: string;
}

/** The first `n` characters (code points, so no half of a pair is left). */
export function cut(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

export { errorText } from '../shell/text';

export function quickSectionValue(kiloFree: boolean, quickKeysCount: number): string {
  const parts: string[] = [];
  if (kiloFree) parts.push('키 없이 사용 중');
  if (quickKeysCount > 0) parts.push(`${quickKeysCount}곳 연결`);
  return parts.length ? parts.join(' · ') : '설정 안 함';
}

export function gatewayStateText(status: GatewayStatus, inUse: boolean): string {
  if (inUse) return '✅ 사용 중' + (status.platforms.length > 0 ? ` · 키 ${status.platforms.length}곳` : '');
  if (status.up && status.local) return '켜져 있음';
  if (status.installed) return '설치됨 · 꺼짐';
  return '없음';
}

export type GatewayBody = 'inUse' | 'local' | 'installed' | 'none';

export function gatewayBody(status: GatewayStatus, inUse: boolean): GatewayBody {
  if (inUse) return 'inUse';
  if (status.up && status.local) return 'local';
  if (status.installed) return 'installed';
  return 'none';
}

export const jobRunning = (status: GatewayStatus | null): boolean => !!status?.job && !status.job.done;

/** The panel's last line: the running job's step, else the last action's outcome. */
export function gatewayStatusLine(status: GatewayStatus | null, result: ResultLine | null): ResultLine | null {
  if (status && jobRunning(status)) return { ok: true, text: status.job!.text };
  if (result && result.text !== INSTALLING) return result;
  return null;
}

export const INSTALLING = '설치 중…';
