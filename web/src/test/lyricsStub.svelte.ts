// Test-only stand-in for the lyrics store: the shown lines and their text.
class LyricsStub {
  lines = $state<string[]>([]);
  text = $derived(this.lines.join('\n'));
}

export const lyricsStub = new LyricsStub();
