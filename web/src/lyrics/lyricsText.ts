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

// By hand: a regex anchored at the end would rescan a long run of the characters from every start.
function trimEndOf(text: string, chars: string): string {
  let end = text.length;
  while (end > 0 && chars.includes(text[end - 1])) end--;
  return text.slice(0, end);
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
  if (quoted) add(quoted[2].replace(new RegExp(`^[${DASH}:|\\s]+`), ''), trimEndOf(quoted[1], '.,'));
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

const OFFSET_TAG = /^[ \t]*\[offset:[ \t]*([+-]?\d+)[ \t]*\]/i;
const COLON = 58;
const POINT = 46;

// The time of the stamp read last by readStamp; a module slot, so a scan allocates nothing.
let stampTime = 0;

function digitAt(text: string, i: number): number {
  const c = text.charCodeAt(i) - 48;
  return c >= 0 && c <= 9 ? c : -1;
}

/** Reads a stamp "<open>mm:ss[.ff]<close>" whose opening bracket is at i: answers the index after
 *  it and sets stampTime, or answers −1 when the text there is no stamp. Scanned by hand: the
 *  parse runs over every stamp of a song and a regex per stamp dominated it. */
function readStamp(text: string, i: number, close: number): number {
  let j = i + 1;
  let minutes = 0;
  for (let d = digitAt(text, j); d >= 0; d = digitAt(text, ++j)) minutes = minutes * 10 + d;
  if (j === i + 1 || text.charCodeAt(j) !== COLON) return -1;
  const secondsAt = ++j;
  let seconds = 0;
  for (let d = digitAt(text, j); d >= 0; d = digitAt(text, ++j)) seconds = seconds * 10 + d;
  if (j === secondsAt) return -1;
  let fraction = 0;
  const sep = text.charCodeAt(j);
  if (sep === POINT || sep === COLON) {
    const fractionAt = ++j;
    let value = 0;
    for (let d = digitAt(text, j); d >= 0; d = digitAt(text, ++j)) value = value * 10 + d;
    const n = j - fractionAt;
    if (n === 0) return -1;
    // Read as decimal digits after a point: ".5" and ".50" are half a second, ".05" a twentieth.
    fraction = n <= 15 ? value / 10 ** n : Number(`0.${text.slice(fractionAt, j)}`);
  }
  if (text.charCodeAt(j) !== close) return -1;
  stampTime = minutes * 60 + seconds + fraction;
  return j + 1;
}

const isBlank = (c: number) => c === 32 || c === 9;

/** Time-tagged text as timed lines sorted by start; lines with equal starts keep text order. */
export function parseLrc(text: string): TimedLine[] {
  if (!text) return [];
  const lines: TimedLine[] = [];
  let offset = 0;
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;

    // Line stamps at the start, each after optional blanks.
    const stamps: number[] = [];
    let pos = 0;
    for (;;) {
      let k = pos;
      while (isBlank(line.charCodeAt(k))) k++;
      if (line.charCodeAt(k) !== 91) break;
      const end = readStamp(line, k, 93);
      if (end < 0) break;
      stamps.push(stampTime);
      pos = end;
    }
    if (stamps.length === 0) {
      const tag = OFFSET_TAG.exec(line);
      if (tag) offset = Number(tag[1]) / 1000;
      // Lines without a leading stamp (artist, title and other tags) carry no lyrics.
      continue;
    }

    // Each word stamp starts a word running to the next stamp or the end of the line.
    let words: TimedWord[] | null = null;
    let lineText = '';
    let t = -1;
    let from = pos;
    for (let k = line.indexOf('<', pos); k >= 0; k = line.indexOf('<', k + 1)) {
      const end = readStamp(line, k, 62);
      if (end < 0) continue;
      const piece = line.slice(from, k);
      lineText += piece;
      words ??= [];
      if (t >= 0 && piece) words.push({ t, text: piece });
      t = stampTime;
      from = end;
      k = end - 1;
    }
    const tail = line.slice(from);
    lineText += tail;
    if (words && tail) words.push({ t, text: tail });
    lineText = lineText.trim();
    // A line stamped several times (a repeated chorus) cannot carry one set of word times.
    if (stamps.length > 1) words = null;
    for (const at of stamps) lines.push({ t: at, text: lineText, words });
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
