// The song behind a YouTube video: artist and title from its title, channel, description and
// where it was found, plus the chapter list of full-album videos. Pure text functions.
//
// Every pattern here must stay linear on hostile 5,000-character titles: no two unbounded runs
// that can trade characters, and a run of blanks that starts a pattern is only tried from its
// first blank (the `(?<!\s)` guard), otherwise a long blank run costs quadratic time.

export interface SongIdentity {
  artist: string;
  title: string;
}

export interface Chapter {
  /** Whole seconds from the start of the video. */
  start: number;
  title: string;
}

/** Words a video label may consist of (compared in lower case). */
export const videoWords: ReadonlySet<string> = new Set([
  'official', 'music', 'video', 'videos', 'audio', 'lyric', 'lyrics', 'visualizer',
  'visualiser', 'hd', 'hq', 'uhd', '4k', '8k', '1080p', '720p', '2160p', '60fps', 'remaster',
  'remastered', 'mv', 'm/v', 'with', 'clip', 'videoclip', 'version', 'promo', 'full', 'high',
  'quality', '공식', '뮤직비디오', '뮤비', '가사', '음원', '고화질', 'ver.',
]);

/** Of the label words, those that make a text a label (a year or "music" alone does not). */
export const coreVideoWords: ReadonlySet<string> = new Set([
  'official', 'video', 'audio', 'lyric', 'lyrics', 'visualizer', 'visualiser', 'hd', 'hq',
  'uhd', '4k', '8k', '60fps', 'remaster', 'remastered', 'mv', 'm/v', '공식', '뮤직비디오', '뮤비',
  '가사', '고화질',
]);

export function isCoreVideoWord(word: string): boolean {
  return coreVideoWords.has(word) || /^\d{3,4}p$/.test(word);
}

/** Matches a whole bracket content (trimmed, any case) that is release noise. */
export const noiseLabels = new RegExp(
  '^(?:\\d{4}\\s+)?(?:' +
    [
      're-?master(?:ed)?|\\d{4}\\s*remaster(?:ed)?|digital\\s+remaster',
      'mono|stereo',
      'live(?:\\s[^]*)?',
      'single(?:\\s+(?:version|edit|mix))?',
      'album\\s+version|radio\\s+(?:edit|version|mix)',
      'extended(?:\\s+(?:version|mix))?|edit',
      '(?:deluxe|expanded)(?:\\s+edition)?|edition|reissue',
      'bonus(?:\\s+track)?',
      '(?:\\d+(?:th|st|nd|rd)\\s+)?anniversary(?:\\s+edition)?',
      'explicit|clean|instrumental|acoustic|demo',
      're-?recorded(?:\\s+\\d{4})?',
      'official(?:\\s+(?:video|music\\s+video|audio|lyric\\s+video))?|lyric\\s+video|visuali[sz]er',
      '\\d{4}\\s+version|version|remix|mix',
      'take\\s*\\d+',
      'alt(?:ernate)?(?:\\s+(?:take|version|mix))?',
      '(?:feat|ft)(?:\\.|\\b)[^]*|featuring\\b[^]*',
      'with\\s[^]*',
      '(?:(?:uploaded|prod\\.?|produced\\.?|cover|covered)\\s+)?by\\s[^]*',
      '[^]*\\b(?:version|mix)',
      "[^]*['\u2019]\\d{2}",
      '\\d{1,2}[-./]\\d{1,2}[-./]\\d{2,4}',
    ].join('|') +
    ')\\s*$',
  'i',
);

const DASHES = '-\u2013\u2014';
const SPACED_DASH = new RegExp(`(?<!\\s)\\s+[${DASHES}]\\s+`);
const SPACED_DASH_ALL = new RegExp(SPACED_DASH.source, 'g');

/** The whole text is a track number: 03, A1, track 2, 1-05, no.7, B12. */
export function isTrackNumber(text: string): boolean {
  return /^(?:(?:track|trk|no\.?)\s*)?(?:\d{1,2}[-.])?[a-d]?\d{1,3}\.?$/i.test(text);
}

/** Removes leading track numbers ("A1 - ", "1. 2. "); never a four-digit number. */
export function stripTrackNumber(text: string): string {
  const rest = text.replace(/^\s*(?:[a-d]?\d{1,3}\s*[-\u2013.)_]\s*)+/i, '').trim();
  return rest || text.trim();
}

/** The text is only a video label: "Official Video 2020", "HD", "공식 뮤직비디오". */
export function isVideoLabel(text: string): boolean {
  const words = text.toLowerCase().split(/[^\p{L}\p{N}/]+/u).filter(Boolean);
  if (words.length === 0) return false;
  let core = false;
  for (const word of words) {
    if (isCoreVideoWord(word)) core = true;
    else if (!videoWords.has(word) && !/^(?:19|20)\d\d$/.test(word)) return false;
  }
  return core;
}

/** A bracket group at the end of a trimmed text: what stands before it and its trimmed content.
 *  Walks back only over the group itself, so repeated removal stays linear. */
function trailingGroup(text: string): { before: string; content: string } | null {
  const last = text.at(-1);
  if (last !== ')' && last !== ']') return null;
  let i = text.length - 2;
  while (i >= 0 && !'()[]'.includes(text[i])) i--;
  if (i < 0 || (text[i] !== '(' && text[i] !== '[')) return null;
  return { before: text.slice(0, i).trim(), content: text.slice(i + 1, -1).trim() };
}

const WITH_LYRICS_TAIL =
  /(?<!\s)\s+(?:with|w\/)\s+lyrics(?:\s+(?:in|on)(?:\s+the)?\s+description)?$/i;

/** Removes trailing video-label groups and a "with lyrics (in the description)" tail. */
export function stripVideoLabels(text: string): string {
  const input = text.trim();
  let s = input;
  for (;;) {
    const group = trailingGroup(s);
    let next = group && isVideoLabel(group.content) ? group.before : s;
    next = next.replace(WITH_LYRICS_TAIL, '').trim();
    if (next === s) break;
    s = next;
  }
  return s || input;
}

const CREDIT_TAIL = /(?<!\s)\s+(?:feat\.?|ft\.?|featuring|with)\s+\S/i;

/** Removes trailing release-noise and label groups, then everything from the first credit. */
export function stripNoise(text: string): string {
  const input = text.trim();
  let s = input;
  for (;;) {
    const group = trailingGroup(s);
    if (!group || !(noiseLabels.test(group.content) || isVideoLabel(group.content))) break;
    s = group.before;
  }
  const credit = CREDIT_TAIL.exec(s);
  if (credit) s = s.slice(0, credit.index).trim();
  return s || input;
}

const CHANNEL_TAILS: RegExp[] = [
  new RegExp(`(?<!\\s)\\s*[${DASHES}]\\s*topic$`, 'i'),
  /(?<!\s)\s*vevo$/i,
  /VEVO$/,
  /(?<!\s)\s+official(?:\s(?:channel|music|video|videos|audio))?$/i,
  /(?<!\s)\s*공식(?:\s*채널)?$/,
  /(?<!\s)\s+(?:tv|channel)$/i,
];

/** A channel name reduced to the artist's: "Artist - Topic", "ArtistVEVO" -> "Artist". */
export function cleanChannelName(text: string): string {
  const input = text.trim();
  let s = input;
  for (const tail of CHANNEL_TAILS) s = s.replace(tail, '');
  return s.trim() || input;
}

/** Replaces each "(...)" / "[...]" part by a blank. A hand scan: the pattern form retries from
 *  every opener when no closer follows, which is quadratic. */
function blankBrackets(text: string): string {
  let out = '';
  let from = 0;
  for (;;) {
    const open = text.slice(from).search(/[([]/);
    if (open < 0) break;
    const start = from + open;
    const close = text.slice(start + 1).search(/[)\]]/);
    if (close < 0) break;
    out += text.slice(from, start) + ' ';
    from = start + 1 + close + 1;
  }
  return out + text.slice(from);
}

const VIDEO_WORDS =
  /\b(?:official|lyrics?\s?video|music\s?video|lyrics?|video|audio|visuali[sz]er|hd|hq|4k|mv|m\/v)\b/gi;
const EDGE_JUNK_START = new RegExp(`^[${DASHES}\\s|]+`);
const EDGE_JUNK_END = new RegExp(`(?<![${DASHES}\\s|])[${DASHES}\\s|]+$`);

/** Drops every bracket group and video word; the result may be empty. */
export function stripVideoWords(text: string): string {
  return blankBrackets(text)
    .replace(VIDEO_WORDS, ' ')
    .replace(/(?<!\s)\s+(?:with|w\/)\s*$/i, ' ')
    .replace(/\s{2,}/g, ' ')
    .replace(EDGE_JUNK_START, '')
    .replace(EDGE_JUNK_END, '')
    .trim();
}

/** Text folded for comparison: no accents, quotes or punctuation, "&" as "and". */
export function foldText(text: string): string {
  // Both normalisations leave ASCII as it is, and most titles are ASCII.
  const composed = /^[\x00-\x7F]*$/.test(text)
    ? text
    : text.normalize('NFKD').replace(/\p{M}+/gu, '').normalize('NFKC');
  return composed
    .replace(/[\u2018\u2019`\u00B4'\u201C\u201D"]+/g, '')
    .replace(/(?<!\s)\s*&\s*/g, ' and ')
    .replace(/[^\p{L}\p{N}\s]+/gu, ' ')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

/** Two names are the same when their match keys are equal. */
export function matchKey(text: string): string {
  return foldText(stripVideoWords(text)).toLowerCase();
}

const LEADING_JOINERS = new RegExp(`^[${DASHES}\\s:|\u00B7,]+`);

/** A known name (a folder, the queue title, the source) at the start of the title. */
export function leadingArtist(title: string, context: string): SongIdentity | null {
  const known = new Set<string>();
  for (const piece of context.split(new RegExp(`\\n|${SPACED_DASH.source}`))) {
    const key = matchKey(piece);
    if (key.length >= 3) known.add(key);
  }
  if (known.size === 0) return null;
  const words = title.split(/\s+/).filter(Boolean);
  for (let k = Math.min(6, words.length - 1); k >= 1; k--) {
    const artist = words.slice(0, k).join(' ');
    if (!known.has(matchKey(artist))) continue;
    const rest = words.slice(k).join(' ').replace(LEADING_JOINERS, '');
    const songTitle = stripVideoLabels(stripTrackNumber(rest));
    if (songTitle) return { artist, title: songTitle };
  }
  return null;
}

/** `needle` occurs in `hay` bounded on both sides by an edge or a character that is not a to z,
 *  0 to 9 or a Hangul syllable. */
function hasToken(hay: string, needle: string): boolean {
  const inner = /[a-z0-9\uAC00-\uD7A3]/;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
    const before = at === 0 || !inner.test(hay[at - 1]);
    const end = at + needle.length;
    const after = end === hay.length || !inner.test(hay[end]);
    if (before && after) return true;
  }
  return false;
}

const RELEASE_DESCRIPTION = /^\s*provided to youtube by /i;
const BY_WORD = /(?<!\s)\s+by\s+/i;

/** Artist and title of a video, or of its current chapter. */
export function identifySong(
  title: string,
  channel = '',
  description = '',
  chapter: Chapter | null = null,
  context = '',
): SongIdentity {
  const t = (chapter ? chapter.title : (title ?? '')).trim();
  let known: string | undefined;
  const contextKey = () => (known ??= matchKey(`${channel} ${context}`));
  const inContext = (name: string) => {
    const key = matchKey(name);
    return key.length > 1 && contextKey().includes(key);
  };

  // Artist - Title, or Title - Artist when only the first piece is the channel's name.
  let pieces = t.split(SPACED_DASH_ALL);
  if (pieces.length >= 3) pieces = pieces.filter((p) => !isTrackNumber(p.trim()));
  if (pieces.length >= 2) {
    let artist = pieces[0].trim();
    let songTitle = pieces.slice(1).join(' - ').trim();
    if (pieces.length === 2 && inContext(songTitle) && !inContext(artist)) {
      [artist, songTitle] = [songTitle, artist];
    }
    return { artist, title: stripVideoLabels(stripTrackNumber(songTitle)) };
  }

  // "Provided to YouTube by": the label's release text, "Song · Artist A · Artist B".
  if (!chapter && RELEASE_DESCRIPTION.test(description)) {
    const second = description.split(/\n\s*\n/)[1]?.trim() ?? '';
    const parts = second
      .split('\n')[0]
      .split(' \u00B7 ')
      .map((p) => p.trim())
      .filter(Boolean);
    if (parts.length >= 2) return { artist: parts[1], title: stripVideoLabels(t || parts[0]) };
  }

  // "Title by Artist" when the artist is the channel or a known name.
  const by = BY_WORD.exec(t);
  if (by) {
    const x = t.slice(0, by.index);
    const y = t.slice(by.index + by[0].length);
    const yKey = matchKey(y);
    if (yKey.length > 2 && hasToken(contextKey(), yKey)) {
      return { artist: stripVideoLabels(y).trim(), title: stripVideoLabels(stripTrackNumber(x)) };
    }
  }

  const leading = leadingArtist(t, context);
  if (leading) return leading;

  // "Artist-Title words" with a dash but no blanks around it.
  const unspaced = unspacedDash(t, contextKey);
  if (unspaced) return unspaced;

  return { artist: cleanChannelName(channel), title: stripVideoLabels(t) };
}

function unspacedDash(t: string, contextKey: () => string): SongIdentity | null {
  const dash = t.search(new RegExp(`[${DASHES}]`));
  if (dash < 0) return null;
  const left = t.slice(0, dash);
  const right = t.slice(dash + 1);
  const leftLength = [...left].length;
  if (leftLength < 2 || leftLength > 40) return null;
  if (!right || /^[\s\-\u2013\u2014]/.test(right) || /[-\u2013\u2014]/.test(right)) return null;
  if (!/\s/.test(right)) return null;
  const leftKey = matchKey(left);
  const c = contextKey();
  if (leftKey.length <= 2 || !c.includes(leftKey)) return null;
  const w = right.split(/\s/)[0];
  // A name that itself holds a hyphen ("Jay-Z") is not split.
  for (const joined of [left + w, `${left} ${w}`, `${left}-${w}`]) {
    if (c.includes(matchKey(joined))) return null;
  }
  return { artist: left.trim(), title: stripVideoLabels(stripTrackNumber(right)) };
}

/** Recorded live: "Live at ...", "in concert", "unplugged". */
export function isLivePerformance(text: string): boolean {
  return /\b(?:live|unplugged|concert)\b|\bin\s+concert\b/i.test(text);
}

const CHAPTER_LINE =
  /^(?:\d{1,3}\s*[.)]\s*)?[[(]?(?:(\d{1,2}):)?(\d{1,2}):(\d{2})[\])]?\s*[-\u2013\u2014.:)\]]*\s*([^]+)$/;
const FINAL_DASH = new RegExp(`(?<!\\s)\\s*[${DASHES}]$`);

/** Chapters from time stamps at the start of description lines; none unless at least three
 *  stand in strictly rising order. */
export function parseChapters(description: string): Chapter[] {
  const chapters: Chapter[] = [];
  for (const raw of description.split('\n')) {
    const line = raw.trim();
    const m = line && CHAPTER_LINE.exec(line);
    if (!m) continue;
    const start = Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]);
    const chapterTitle = m[4].replace(FINAL_DASH, '').trim();
    if (chapterTitle) chapters.push({ start, title: chapterTitle });
  }
  if (chapters.length < 3) return [];
  for (let i = 1; i < chapters.length; i++) {
    if (chapters[i].start <= chapters[i - 1].start) return [];
  }
  return chapters;
}

/** The chapter playing at `time`, switched 0.25 s early; the same object while it lasts. */
export function chapterAt(chapters: readonly Chapter[], time: number): Chapter | null {
  let found: Chapter | null = null;
  for (const chapter of chapters) {
    if (chapter.start > time + 0.25) break;
    found = chapter;
  }
  return found;
}
