// The shell's script bridge as the page sees it. Present only inside the application
// (desktop window or kvl-harness); its absence means a plain browser.

export interface KvlChannel {
  readonly id: number;
  toJSON(): { __kvlChannel: number };
}

export interface KvlBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): KvlChannel;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __KVL__?: KvlBridge;
  }
}

export const bridge: KvlBridge | undefined = typeof window === 'undefined' ? undefined : window.__KVL__;
export const inApp: boolean = bridge !== undefined;
