// Pure helpers of the facts tab: titles, source names and the Songfacts artist of an address.

const SOURCE_LABELS: Record<string, string> = {
  songfacts: 'SongFacts',
  songtell: 'Songtell',
  genius: 'Genius',
  namu: '나무위키',
  'wikipedia-ko': '위키백과',
  'wikipedia-en': 'Wikipedia',
};

export function factsSourceLabel(id: string): string {
  return SOURCE_LABELS[id] ?? id;
}

/** "Dreamin' Away" → "Dreaming Away"; double quotes of any kind go. */
export function cleanFactsTitle(title: string): string {
  return title
    .replace(/\b(\w+?)in['’](?=\s|$)/gi, (_m, stem: string) => `${stem}ing`)
    .replace(/["“”]/g, '')
    .trim();
}

export function isWikipediaSource(id: string): boolean {
  return id.startsWith('wikipedia');
}

/** The artist segment of a Songfacts address: "/facts/<artist>/…", or "" without one. */
export function songfactsArtistOf(url: string): string {
  const m = /\/facts\/([^/]+)\//.exec(url);
  return m ? m[1] : '';
}

/** The native side's artist rule, for a segment already chosen: slugs equal or one inside the other. */
export function sameSongfactsArtist(segment: string, artist: string): boolean {
  const slug = artist
    .toLowerCase()
    .replace(/^the\s+/, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  const seg = segment.replace(/^the-/, '');
  return slug !== '' && seg !== '' && (slug === seg || slug.includes(seg) || seg.includes(slug));
}

export function slugToTitle(slug: string): string {
  return slug
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(' ');
}
