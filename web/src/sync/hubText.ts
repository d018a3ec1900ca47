// The GitHub hub's texts and the reading of what the user types into its fields.
import type { HubSyncResult, RepoInfo } from '../shell/commandTypes';
import type { HubSettings } from '../shell/settingsDefaults';
import { hourMinute } from '../library/views/viewText';

// Optionally GitHub's host and "/" or ":", then owner "/" repository, an optional ".git" and "/".
const REPO_PATTERN = /(?:github\.com[/:])?([A-Za-z0-9_.-]+)\/([A-Za-z0-9_.-]+?)(?:\.git)?\/?$/;

export const HUB_REPO_MISSING = '✗ 저장소를 「아이디/저장소」 꼴로 적어 주세요 (회색 글씨는 예시일 뿐 입력값이 아닙니다)';
export const HUB_TOKEN_PAGE = 'https://github.com/settings/personal-access-tokens/new';

/** Owner and repository named anywhere in a text: "a/b", a web or clone address, "x/a/b". */
export function matchRepo(text: string): { owner: string; repo: string } | null {
  const m = REPO_PATTERN.exec(text);
  return m ? { owner: m[1], repo: m[2] } : null;
}

/** The repository field's text taken into the settings. */
export function repoFromField(text: string): { owner: string; repo: string } {
  const t = text.trim();
  return matchRepo(t) ?? { owner: '', repo: t };
}

/** The repository field as shown. */
export function repoFieldText(hub: Pick<HubSettings, 'owner' | 'repo'>): string {
  return hub.owner !== '' || hub.repo !== '' ? `${hub.owner}/${hub.repo}` : '';
}

/** A whole "owner/repo" pasted into either field is split; every field is tidied. */
export function normalisedHub(hub: HubSettings): HubSettings {
  let { owner, repo } = hub;
  for (const value of [repo, owner]) {
    const m = value.includes('/') ? matchRepo(value.trim()) : null;
    if (m) {
      ({ owner, repo } = m);
      break;
    }
  }
  return {
    ...hub,
    owner: owner.trim(),
    repo: repo.trim(),
    branch: hub.branch.trim() || 'main',
    dir: hub.dir.trim().replace(/^\/+|\/+$/g, ''),
  };
}

const SKIPPED_NAMES_SHOWN = 3;
const SKIPPED_NAME_CHARS = 40;

/** A name from the hub, cut so that one hostile name cannot fill the line. */
function shortName(name: string): string {
  const chars = Array.from(name);
  return chars.length > SKIPPED_NAME_CHARS ? `${chars.slice(0, SKIPPED_NAME_CHARS).join('')}…` : name;
}

/**
 * "↑1 ↓0", " · 다시 시도 2" when transfers were passed over, and " · 건너뜀 2개: a, b" naming the
 * entries the round could not take.
 */
export function hubRoundText(r: HubSyncResult): string {
  return `↑${r.up} ↓${r.down}` + (r.retry !== 0 ? ` · 다시 시도 ${r.retry}` : '') + skippedText(r.skipped);
}

/** " · 건너뜀 2개: a, b" for the files a round passed over; "" when there are none. */
export function skippedText(skipped: readonly string[] | undefined): string {
  if (!skipped || skipped.length === 0) return '';
  const shown = skipped.slice(0, SKIPPED_NAMES_SHOWN).map(shortName).join(', ');
  return ` · 건너뜀 ${skipped.length}개: ${shown}${skipped.length > SKIPPED_NAMES_SHOWN ? ', …' : ''}`;
}

/** The hub line under the buttons; "" when there is nothing to show. */
export function hubLineText(v: { hubMsg: string; hubAt: number; hubFiles: number }): string {
  if (v.hubMsg === '' || v.hubMsg.startsWith('⚠')) return v.hubMsg;
  return `✓ ${hourMinute(v.hubAt)} · 허브 기록 ${v.hubFiles}개 · ${v.hubMsg}`;
}

/** The check line after the repository answered. */
export function repoCheckText(info: RepoInfo): string {
  const visibility = info.private ? '비공개' : '⚠ 공개 저장소 — 라이브러리가 누구에게나 보입니다';
  return `✓ ${info.fullName} (${visibility}${info.canPush ? ', 쓰기 가능' : ', ⚠ 쓰기 권한 없음'})`;
}

/** The hub folder as the explanation names it. */
export function hubFolderText(dir: string): string {
  return `${dir === '' ? '(맨 위)' : dir}/apps/kvl/library/log/`;
}
