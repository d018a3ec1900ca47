// Logic behind the settings page rows: steppers over lists and ranges, key badges, the key
// dialog's message and the accounts whose key status the page shows.
import type { SecretStatus } from '../commandTypes';

export const SEEK_STEPS = [5, 10, 15, 20, 30, 45, 60, 90, 120] as const;

/**
 * One step through an ascending list. A value between entries first moves to the next entry in
 * the direction; a value beyond the last counts as the last; the ends stay put.
 */
export function stepInList(value: number, list: readonly number[], direction: 1 | -1): number {
  const v = Math.min(value, list[list.length - 1]);
  const i = list.indexOf(v);
  if (i >= 0) return list[Math.max(0, Math.min(list.length - 1, i + direction))];
  if (direction > 0) return list.find((x) => x > v) ?? list[list.length - 1];
  return [...list].reverse().find((x) => x < v) ?? list[0];
}

export function stepInRange(value: number, min: number, max: number, direction: 1 | -1): number {
  return Math.max(min, Math.min(max, Math.round(value) + direction));
}

export function keyBadge(status: SecretStatus | undefined): string {
  if (status === 'own') return '🔑 저장됨';
  if (status === 'bwd') return '🔑 다른 앱 키 사용';
  return '키 없음';
}

export interface GuideLike {
  url: string;
  note: string;
  how: string;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function keyMessage(guide: GuideLike | undefined, status: SecretStatus | undefined): string {
  const where = guide ? `받는 곳: ${hostOf(guide.url)} (${guide.note}) — ${guide.how}\n` : '';
  const note =
    status === 'bwd'
      ? '지금은 다른 앱이 저장한 키를 쓰는 중입니다. 여기 저장하면 이 앱 전용 키가 우선합니다.'
      : '키는 OS 보안 저장소에만 보관되며 설정 파일·동기화에는 들어가지 않습니다.';
  return where + note;
}

/** Accounts shown on the page: AI providers, OpenRouter, GitHub, Discogs and visible keyed translators. */
export function pageAccounts(providerIds: readonly string[], translatorKeys: readonly string[]): string[] {
  const all = [...providerIds.map((id) => `aiprov:${id}`), 'openrouter', 'github', 'discogs', ...translatorKeys];
  return [...new Set(all)];
}
