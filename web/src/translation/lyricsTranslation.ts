// Stand-in for the lyrics translation reaction until translation lands.

export function startLyricsTranslation(): void {}
