// Pure rules of the info view's related searches: filling a button's query, ranking YouTube's
// answer, and the text form of the search buttons.
import { fillTemplate, parseCount } from '../shell/text';
import type { SearchButton } from '../shell/settingsDefaults';

/** A button's query for the song: {artist} and {title} filled, the rest emptied, blanks folded. */
export function relatedQuery(template: string, artist: string, title: string): string {
  return fillTemplate(template, { artist, title, album: '', year: '', folder: '' })
    .replace(/\s+/g, ' ')
    .trim();
}

export interface RankItem {
  videoId: string;
  title: string;
  channel: string;
  views: string;
}

const OFFICIAL = /official|vevo|- topic/i;

export function relatedScore(item: RankItem, currentLive: boolean, isLive: (title: string) => boolean): number {
  const views = parseCount(item.views);
  let score = Math.log10(Math.max(1, Number.isFinite(views) && views > 0 ? views : 1));
  if (OFFICIAL.test(`${item.title} ${item.channel}`)) score += 3;
  if (isLive(item.title) !== currentLive) score -= 2;
  return score;
}

/** Higher scores first, ties in YouTube's order; the current video is left out. */
export function rankRelated<T extends RankItem>(items: readonly T[], currentVideoId: string, currentTitle: string, isLive: (title: string) => boolean): T[] {
  const live = isLive(currentTitle);
  return items
    .filter((it) => it.videoId !== currentVideoId)
    .map((it, i) => ({ it, i, score: relatedScore(it, live, isLive) }))
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .map((x) => x.it);
}

export const buttonsText = (buttons: readonly SearchButton[]): string => buttons.map((b) => `${b.label} = ${b.query}`).join('\n');

/** Lines "label = query" (the query keeps later "="); null when no line qualifies. */
export function parseButtons(text: string): SearchButton[] | null {
  const out: SearchButton[] = [];
  for (const line of text.split('\n')) {
    const at = line.indexOf('=');
    if (at < 0) continue;
    const label = line.slice(0, at).trim();
    const query = line.slice(at + 1).trim();
    if (label && query) out.push({ label, query });
  }
  return out.length ? out : null;
}
