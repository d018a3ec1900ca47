import { beforeEach, describe, expect, it, vi } from 'vitest';

const platform = vi.hoisted(() => vi.fn<() => Promise<string>>());
const storeRead = vi.hoisted(() => vi.fn<(name: string) => Promise<string | null>>());
vi.mock('./commandApi', () => ({ commandApi: { platform, storeRead } }));

import { sendEarlyCommands, takePlatform, takeSettingsText } from './earlyCommands';

describe('early start-up commands', () => {
  beforeEach(() => {
    platform.mockReset().mockResolvedValue('linux');
    storeRead.mockReset().mockResolvedValue(null);
    // Whatever an earlier case left unanswered is taken now.
    takePlatform().catch(() => {});
    takeSettingsText().catch(() => {});
    platform.mockClear();
    storeRead.mockClear();
  });

  it.each([
    ['platform', platform, takePlatform, ['linux', 'windows']],
    ['settings file', storeRead, takeSettingsText, ['{"volume":40}', null]],
  ] as const)(
    'hands the early %s answer over once, then asks afresh; a failed early call is not unhandled',
    async (_label, command, take, [early, fresh]) => {
      const call = command as unknown as ReturnType<typeof vi.fn>;
      call.mockResolvedValueOnce(early).mockResolvedValueOnce(fresh);
      sendEarlyCommands();
      sendEarlyCommands();
      expect(call).toHaveBeenCalledTimes(1);
      await expect(take()).resolves.toBe(early);
      await expect(take()).resolves.toBe(fresh);
      expect(call).toHaveBeenCalledTimes(2);

      call.mockRejectedValueOnce('no bridge');
      sendEarlyCommands();
      await new Promise((resolve) => setTimeout(resolve, 0));
      await expect(take()).rejects.toBe('no bridge');
    },
  );

  it('reads the settings file by its name', async () => {
    await takeSettingsText();
    expect(storeRead).toHaveBeenCalledWith('settings.json');
  });
});
