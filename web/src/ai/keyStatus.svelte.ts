// Stand-in for the AI key status until the AI subsystem lands.

class KeyStatus {
  has = $state<Record<string, boolean>>({});

  async refresh(): Promise<void> {}
}

export const keyStatus = new KeyStatus();
