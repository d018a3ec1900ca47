// The threads file "ai-threads.json": one object from song key to that song's conversations.
// Only finished answers are kept, each with the fields worth keeping.
import type { AnswerCard, CardState, ChatThread, ChatTurn, SongThreads } from './chatTypes';
import { freshCard } from './chatText';

export const THREADS_FILE = 'ai-threads.json';
export const THREADS_BAD_BASE = 'ai-threads.bad';
export const THREADS_MAX_SONGS = 200;
export const THREADS_WRITE_MS = 600;

type SavedCard = Pick<AnswerCard, 'tag' | 'label' | 'text' | 'state' | 'error' | 'ms' | 'pinned'>;

const hasTurns = (song: SongThreads): boolean => song.threads.some((t) => t.turns.length > 0);

function savedCard(c: AnswerCard): SavedCard {
  return { tag: c.tag, label: c.label, text: c.text, state: c.state, error: c.error, ms: c.ms, pinned: c.pinned };
}

export interface SavedSong {
  at: number;
  threads: (Omit<ChatThread, 'turns'> & { turns: (Omit<ChatTurn, 'cards'> & { cards: SavedCard[] })[] })[];
}

/** One song's record as the file holds it, as plain data. */
export function savedSong(song: SongThreads): SavedSong {
  return {
    at: song.at,
    threads: song.threads.map((t) => ({
      key: t.key,
      label: t.label,
      promptId: t.promptId,
      turns: t.turns.map((u) => ({
        id: u.id,
        q: u.q,
        sent: u.sent,
        cards: u.cards.filter((c) => c.state === 'done' || c.state === 'err').map(savedCard),
        run: u.run,
        at: u.at,
      })),
      at: t.at,
    })),
  };
}

/**
 * The file text: songs with turns, newest first, at most 200; only "done" and "err" cards.
 * `saved` may answer a song's record from a memo.
 */
export function threadsFileText(songs: ReadonlyMap<string, SongThreads>, saved: (song: SongThreads) => SavedSong = savedSong): string {
  const kept = [...songs].filter(([, song]) => hasTurns(song)).sort(([, a], [, b]) => b.at - a.at);
  const out: Record<string, SavedSong> = {};
  for (const [key, song] of kept.slice(0, THREADS_MAX_SONGS)) out[key] = saved(song);
  return JSON.stringify(out);
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const SAVED_STATES: readonly CardState[] = ['done', 'err'];

export interface ReadThreads {
  songs: Map<string, SongThreads>;
  /** Records that could not be used; a rewrite would lose them. */
  dropped: number;
}

/**
 * Reads the file text: every turn's run back to 0, every card unfolded with no reasoning and no
 * stream. Throws when the text is not a JSON object.
 */
export function readThreadsFile(text: string): ReadThreads {
  const value: unknown = JSON.parse(text);
  if (!isObj(value)) throw new Error(`${THREADS_FILE} does not hold a JSON object`);
  const songs = new Map<string, SongThreads>();
  let dropped = 0;
  const keep = <T>(list: unknown, read: (v: Obj) => T | null): T[] => {
    if (!Array.isArray(list)) {
      if (list !== undefined) dropped++;
      return [];
    }
    const out: T[] = [];
    for (const item of list) {
      const got = isObj(item) ? read(item) : null;
      if (got === null) dropped++;
      else out.push(got);
    }
    return out;
  };
  const card = (c: Obj): AnswerCard | null => {
    const state = c.state as CardState;
    if (!str(c.tag) || !SAVED_STATES.includes(state)) return null;
    return { ...freshCard(str(c.tag), str(c.label), true), text: str(c.text), state, error: str(c.error), ms: num(c.ms), pinned: c.pinned === true };
  };
  const turn = (u: Obj): ChatTurn | null => {
    if (!str(u.id)) return null;
    return { id: str(u.id), q: str(u.q), sent: str(u.sent), cards: keep(u.cards, card), run: 0, at: num(u.at) };
  };
  const thread = (t: Obj): ChatThread | null => {
    if (!str(t.key)) return null;
    return { key: str(t.key), label: str(t.label), promptId: str(t.promptId), turns: keep(t.turns, turn), at: num(t.at) };
  };
  for (const [key, song] of Object.entries(value)) {
    if (!isObj(song)) {
      dropped++;
      continue;
    }
    songs.set(key, { at: num(song.at), threads: keep(song.threads, thread) });
  }
  return { songs, dropped };
}
