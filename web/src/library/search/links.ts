// Turning any text that reaches the program (typed, pasted, handed over) into what it points at.
import { parseListId, parseVideoId } from '../../shell/text';

export type LinkTarget =
  | { kind: 'video'; videoId: string; listId: string; url: string }
  | { kind: 'playlist'; listId: string; url: string }
  | { kind: 'text'; query: string };

const DEEP_SCHEME = /^kinvale:/i;

/** Opens a link of the program's own scheme: its url and text parameters, one per line. */
export function unwrapDeepLink(text: string): string {
  const t = text.trim();
  if (!DEEP_SCHEME.test(t)) return t;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return '';
  }
  const parts: string[] = [];
  for (const name of ['url', 'text']) {
    const value = url.searchParams.get(name);
    if (value !== null && value.trim() !== '') parts.push(value);
  }
  return parts.join('\n');
}

// The web host, the privacy-enhanced embed host and the short-link host, or a subdomain of one.
// Anchored on both ends so that look-alikes (youtube.com.evil.example, notyoutube.com) never pass.
const YOUTUBE_HOST = /^(?:[a-z0-9-]+\.)*(?:youtube\.com|youtube-nocookie\.com|youtu\.be)$/i;

export function isYouTubeHost(host: string): boolean {
  return YOUTUBE_HOST.test(host);
}

const LINK_IN_TEXT = /https?:\/\/[^\s<>"'「」]+/gi;
const ANY_LINK = /https?:\/\/\S+/gi;
const QUERY_MAX = 200;

function countedList(list: string): string {
  // Mixes and channel uploads cannot be kept or opened as playlists of their own.
  return list && !list.startsWith('RD') && !list.startsWith('UU') ? list : '';
}

export function classifyLink(text: string): LinkTarget | null {
  const t = unwrapDeepLink(text);
  if (!t.trim()) return null;
  for (const match of t.matchAll(LINK_IN_TEXT)) {
    let parsed: URL;
    try {
      parsed = new URL(match[0]);
    } catch {
      continue;
    }
    if (!isYouTubeHost(parsed.hostname)) continue;
    const u = parsed.href;
    const videoId = parseVideoId(u);
    const listId = countedList(parseListId(u));
    if (videoId) return { kind: 'video', videoId, listId, url: u };
    if (listId) return { kind: 'playlist', listId, url: u };
  }
  const words = t.replace(ANY_LINK, ' ').replace(/\s+/g, ' ').trim();
  if (!words) return null;
  return { kind: 'text', query: Array.from(words).slice(0, QUERY_MAX).join('') };
}

/** A video or playlist link, the only kinds the link menu and a paste act on. */
export function isMediaTarget(
  target: LinkTarget | null,
): target is Exclude<LinkTarget, { kind: 'text' }> {
  return target !== null && target.kind !== 'text';
}
