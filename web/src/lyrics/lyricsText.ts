// The pure side of lyrics: the query variants tried at the lyrics sites, the ranking of the texts
// they return, time-tagged (LRC) text as timed lines and karaoke words, and the line and word
// playing at a moment.
import { foldText, isTrackNumber, isVideoLabel, noiseLabels, stripTrackNumber, stripVideoWords } from '../player/songIdentity';

/** One lyrics text found for a song. */
export interface LyricsHit {
  site: string;
  plain: string;
  synced: string;
  url: string;
}

export interface TimedWord {
  t: number;
  /** Untrimmed: the blanks after a word belong to it. */
  text: string;
}

export interface TimedLine {
  t: number;
  text: string;
  words: TimedWord[] | null;
}

export interface LyricsQuery {
  artist: string;
  title: string;
}

// ---------------------------------------------------------------------------------------------
// Query variants

const DASH = '-\u2013\u2014';
const SPACED_DASH = new RegExp(`\\s+[${DASH}]\\s+`);
const OPEN_QUOTE = '"\u201c\'\u2018';
const CLOSE_QUOTE = '"\u201d\'\u2019';
// A quoted title with more text after it. The blanks after the closing quote are required, so an
// apostrophe inside the title ("'Don't Stop' Band") does not end it; `\S` after them keeps the
// backtracking bounded by the run of blanks.
const QUOTED = new RegExp(`^[${OPEN_QUOTE}](.+?)[.,]?[${CLOSE_QUOTE}][.,]?\\s+(\\S.*)$`, 's');
// A left part of 2 to 40 characters without dashes, a dash, and a right part that starts with two
// non-dash characters.
const UNSPACED_DASH = new RegExp(`^([^${DASH}]{2,40})[${DASH}]([^${DASH}]{2}.*)$`, 's');
const NOT_ALT = new Set(['complete', 'full', 'remix', 'cover', 'karaoke', 'instrumental']);

/** The trimmed content of the first bracket group: an opening bracket, at least one character
 *  that closes nothing, and a closing bracket. One pass, so hostile titles stay linear. */
function firstBracketContent(text: string): string | null {
  const isOpen = (ch: string) => ch === '(' || ch === '[';
  const isClose = (ch: string) => ch === ')' || ch === ']';
  let from = 0;
  for (;;) {
    let open = from;
    while (open < text.length && !isOpen(text[open])) open++;
    if (open >= text.length) return null;
    let close = open + 1;
    while (close < text.length && !isClose(text[close])) close++;
    if (close >= text.length) return null;
    if (close > open + 1) return text.slice(open + 1, close).trim();
    from = close;
  }
}

/** A bracketed name that may be the artist (as in a cover's title), not a release label. */
function altArtist(title: string): string {
  const alt = firstBracketContent(title);
  if (!alt) return '';
  if (noiseLabels.test(alt) || isVideoLabel(alt) || NOT_ALT.has(alt.toLowerCase())) return '';
  return alt;
}

/** The {artist, title} pairs to try at the lyrics sites for one song, most likely first. */
export function lyricQueryVariants(artist: string, title: string): LyricsQuery[] {
  const out: LyricsQuery[] = [];
  const seen = new Set<string>();
  const add = (a: string, t: string) => {
    const pair = { artist: a.trim(), title: t.trim() };
    if (!pair.title) return;
    const key = `${pair.artist}|${pair.title}`.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    out.push(pair);
  };

  const c = stripTrackNumber(stripVideoWords(title));
  const alt = altArtist(title);

  const quoted = QUOTED.exec(c);
  if (quoted) add(quoted[2].replace(new RegExp(`^[${DASH}:|\\s]+`), ''), quoted[1].replace(/[.,]+$/, ''));
  add(artist, title);
  if (alt) add(alt, c);
  add(artist, c);

  const pieces = c
    .split(SPACED_DASH)
    .map((p) => stripTrackNumber(p))
    .filter((p) => p !== '' && !isTrackNumber(p));
  if (pieces.length >= 2) {
    add(artist, pieces[pieces.length - 1]);
    add(artist, pieces[0]);
    add(pieces[0], pieces.slice(1).join(' - '));
  } else {
    const m = UNSPACED_DASH.exec(c);
    if (m && /\s/.test(m[2])) {
      add(m[1], m[2]);
      add('', m[2]);
    }
  }

  if (alt) add(alt, title);
  const f = foldText(c);
  const a = foldText(artist);
  add(a, f);
  if (/^the\s+/i.test(a)) add(a.replace(/^the\s+/i, ''), f);
  add(c, artist);
  add('', c);
  if (f !== c) add('', f);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Ranking

function wordSet(hit: LyricsHit): Set<string> {
  const source = hit.plain !== '' ? hit.plain : hit.synced.replace(/\[[^\]]*\]/g, ' ');
  const words = new Set<string>();
  for (const w of source.toLowerCase().split(/[^\p{L}\p{N}']+/u)) if (w.length >= 2) words.add(w);
  return words;
}

function similar(a: Set<string>, b: Set<string>): boolean {
  const [small, large] = a.size <= b.size ? [a, b] : [b, a];
  let shared = 0;
  for (const w of small) if (large.has(w)) shared++;
  return shared / Math.max(1, a.size + b.size - shared) >= 0.5;
}

/** Hits in display order: the pinned site, then synced text, then agreement with the other
 *  sites, then the order of the enabled sites; equal hits keep their order. */
export function rankLyricsHits(hits: readonly LyricsHit[], sites: readonly string[], pinned: string): LyricsHit[] {
  const sets = hits.map(wordSet);
  const keys = hits.map((hit, i) => {
    let votes = 0;
    for (let j = 0; j < hits.length; j++) if (j !== i && similar(sets[i], sets[j])) votes++;
    // An unlisted site counts as the first position (indexOf's −1 would rank it above it).
    const at = Math.max(0, sites.indexOf(hit.site));
    return [pinned !== '' && hit.site === pinned ? 1 : 0, hit.synced.trim() !== '' ? 1 : 0, votes, -at];
  });
  const order = hits.map((_, i) => i);
  order.sort((x, y) => {
    for (let k = 0; k < 4; k++) if (keys[x][k] !== keys[y][k]) return keys[y][k] - keys[x][k];
    return x - y;
  });
  return order.map((i) => hits[i]);
}

// ---------------------------------------------------------------------------------------------
// LRC

const LINE_STAMP = /[ \t]*\[(\d+):(\d+)(?:[.:](\d+))?\]/y;
const WORD_STAMP = /<(\d+):(\d+)(?:[.:](\d+))?>/g;
const OFFSET_TAG = /^[ \t]*\[offset:[ \t]*([+-]?\d+)[ \t]*\]/i;

function stampTime(minutes: string, seconds: string, fraction: string | undefined): number {
  return Number(minutes) * 60 + Number(seconds) + (fraction ? Number(`0.${fraction}`) : 0);
}

/** Time-tagged text as timed lines sorted by start; lines with equal starts keep text order. */
export function parseLrc(text: string): TimedLine[] {
  if (!text) return [];
  const lines: TimedLine[] = [];
  let offset = 0;
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const tag = OFFSET_TAG.exec(line);
    if (tag) {
      offset = Number(tag[1]) / 1000;
      continue;
    }
    const stamps: number[] = [];
    LINE_STAMP.lastIndex = 0;
    let end = 0;
    for (let m = LINE_STAMP.exec(line); m; m = LINE_STAMP.exec(line)) {
      stamps.push(stampTime(m[1], m[2], m[3]));
      end = LINE_STAMP.lastIndex;
    }
    if (stamps.length === 0) continue;
    const rest = line.slice(end);

    // Each word stamp starts a word running to the next stamp; a line stamped several times (a
    // repeated chorus) cannot carry one set of word times.
    let words: TimedWord[] | null = null;
    if (stamps.length === 1 && rest.includes('<')) {
      let t = -1;
      let last = 0;
      WORD_STAMP.lastIndex = 0;
      for (let m = WORD_STAMP.exec(rest); m; m = WORD_STAMP.exec(rest)) {
        words ??= [];
        if (t >= 0 && m.index > last) words.push({ t, text: rest.slice(last, m.index) });
        t = stampTime(m[1], m[2], m[3]);
        last = WORD_STAMP.lastIndex;
      }
      if (words && last < rest.length) words.push({ t, text: rest.slice(last) });
    }
    const lineText = rest.includes('<') ? rest.replace(WORD_STAMP, '').trim() : rest.trim();
    for (const t of stamps) lines.push({ t, text: lineText, words });
  }
  if (offset !== 0) {
    for (const line of lines) {
      line.t = Math.max(0, line.t - offset);
      if (line.words) for (const w of line.words) w.t = Math.max(0, w.t - offset);
    }
  }
  return lines.sort((a, b) => a.t - b.t);
}

/** Index of the line playing at the clock, −1 before the first line. */
export function currentLineIndex(lines: readonly TimedLine[], clock: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].t <= clock) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** Index of the karaoke word playing at the clock, −1 when none. */
export function currentWordIndex(line: TimedLine | null | undefined, clock: number): number {
  const words = line?.words;
  if (!words) return -1;
  let i = -1;
  while (i + 1 < words.length && words[i + 1].t <= clock) i++;
  return i;
}
