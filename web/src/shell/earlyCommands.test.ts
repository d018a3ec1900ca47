import { describe, expect, it, vi } from 'vitest';

const platform = vi.hoisted(() => vi.fn<() => Promise<string>>());
vi.mock('./commandApi', () => ({ commandApi: { platform } }));

import { sendEarlyCommands, takePlatform } from './earlyCommands';

describe('early start-up commands', () => {
  it('hands the early platform answer over once, then asks afresh; a failed early call is not unhandled', async () => {
    platform.mockResolvedValueOnce('linux').mockResolvedValueOnce('windows');
    sendEarlyCommands();
    sendEarlyCommands();
    expect(platform).toHaveBeenCalledTimes(1);
    await expect(takePlatform()).resolves.toBe('linux');
    await expect(takePlatform()).resolves.toBe('windows');
    expect(platform).toHaveBeenCalledTimes(2);

    platform.mockRejectedValueOnce('no bridge');
    sendEarlyCommands();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await expect(takePlatform()).rejects.toBe('no bridge');
  });
});
