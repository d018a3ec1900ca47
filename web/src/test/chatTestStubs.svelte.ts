// Test-only stand-ins for what the chat store reads: the song, the player, the lyrics, and a
// scripted language-model stream whose events and end the test sends per service.
import { vi } from 'vitest';
import type { ChatStream, ChatStreamEvent, ChatTurn as ChatMessage } from '../shell/commandTypes';

class MetaStub {
  songKey = $state('');
  trackId = $state('');
  song = $state({ artist: '', title: '' });

  set(artist: string, title: string, trackId = `${title}#`): void {
    this.song = { artist, title };
    this.songKey = title ? `${artist}|${title}`.toLowerCase() : '';
    this.trackId = trackId;
  }
}

class PlayerStub {
  wantPlay = $state(false);
  current = $state<{ videoId: string; title: string; channel: string } | null>(null);
}

class LyricsStub {
  text = $state('');
}

export const chatMeta = new MetaStub();
export const chatPlayer = new PlayerStub();
export const chatLyrics = new LyricsStub();

export interface HeldStream {
  id: number;
  model: string;
  baseUrl: string;
  prompt: string;
  history: ChatMessage[];
  send(text: string, kind?: ChatStreamEvent['kind']): void;
  resolve(text: string): void;
  reject(error: unknown): void;
}

/** The `aiChatStream` double: every stream waits until the test ends it. */
export function scriptedLlm() {
  const started: HeldStream[] = [];
  let nextId = 100;
  const open = vi.fn(
    (baseUrl: string, _account: string, model: string, prompt: string, onEvent: (e: ChatStreamEvent) => void, history: ChatMessage[] = []): ChatStream => {
      let resolve!: (t: string) => void;
      let reject!: (e: unknown) => void;
      const done = new Promise<string>((res, rej) => {
        resolve = res;
        reject = rej;
      });
      const id = ++nextId;
      started.push({ id, model, baseUrl, prompt, history, send: (text, kind = 'delta') => onEvent({ kind, text }), resolve, reject });
      return { id, done };
    },
  );
  return {
    open,
    started,
    /** The latest stream opened for a model. */
    last(model: string): HeldStream {
      const s = started.filter((x) => x.model === model).at(-1);
      if (!s) throw new Error(`no stream for ${model}`);
      return s;
    },
    count: (model: string) => started.filter((x) => x.model === model).length,
    reset(): void {
      started.length = 0;
      open.mockClear();
    },
  };
}

/** An in-memory store of named files; `failRead`/`failWrite` make the next calls throw. */
export function memoryStore() {
  const files = new Map<string, string>();
  const faults = { read: new Map<string, unknown>(), write: new Map<string, unknown>() };
  return {
    files,
    faults,
    storeRead: vi.fn(async (name: string) => {
      if (faults.read.has(name)) throw faults.read.get(name);
      return files.get(name) ?? null;
    }),
    storeWrite: vi.fn(async (name: string, text: string) => {
      if (faults.write.has(name)) throw faults.write.get(name);
      files.set(name, text);
      return null;
    }),
  };
}

/** The record as the store holds it: behind Svelte's deep state proxy. */
export function observed<T extends object>(value: T): T {
  const state = $state(value);
  return state;
}
