// Stand-in for the AI chat store until the AI subsystem lands.

class AiChatStore {
  busy = $state(false);

  /** Starts following the now-playing song. */
  init(): void {}
}

export const aiChatStore = new AiChatStore();
