// The videos of the playlist open in the playlist view, page by page. An answer that arrives
// after another item was opened is dropped.
import { commandApi, type VideoItem } from '../../shell/commandApi';

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class PlaylistItems {
  listId = $state('');
  items = $state.raw<VideoItem[]>([]);
  next = $state('');
  loading = $state(false);
  error = $state('');

  private generation = 0;
  // The token of the page last asked for, so "다시 시도" reads that same page again.
  private asked = '';

  constructor(private api = commandApi) {}

  /** Empties the list and reads the first page of another playlist ("" closes it). */
  open(listId: string): void {
    this.generation++;
    this.listId = listId;
    this.items = [];
    this.next = '';
    this.error = '';
    this.loading = false;
    if (listId) void this.read('');
  }

  more(): void {
    if (this.listId && this.next && !this.loading) void this.read(this.next);
  }

  retry(): void {
    if (this.listId && !this.loading) void this.read(this.asked);
  }

  private async read(token: string): Promise<void> {
    const generation = this.generation;
    const listId = this.listId;
    this.asked = token;
    this.loading = true;
    this.error = '';
    try {
      const page = await this.api.ytPlaylistItems(listId, token);
      if (generation !== this.generation) return;
      this.items = token ? [...this.items, ...page.items] : page.items;
      this.next = page.nextPageToken;
    } catch (e) {
      if (generation === this.generation) this.error = message(e);
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }
}

export const playlistItems = new PlaylistItems();
