import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/commandApiFake';
import { SerialWriter } from './orderedCache';

describe('SerialWriter', () => {
  it('never overlaps writes: asks made meanwhile become one write of the latest text', async () => {
    const first = deferred<null>();
    const write = vi.fn((_text: string) => (write.mock.calls.length === 1 ? first.promise : Promise.resolve(null)));
    let text = 'v1';
    const failed = vi.fn();
    const writer = new SerialWriter(write, () => text, failed);
    writer.run();
    text = 'v2';
    writer.run();
    text = 'v3';
    writer.run();
    expect(write.mock.calls.map(([t]) => t)).toEqual(['v1']);
    first.reject(new Error('disk full'));
    await vi.waitFor(() => expect(write).toHaveBeenCalledTimes(2));
    expect(write.mock.calls.map(([t]) => t)).toEqual(['v1', 'v3']);
    expect(failed).toHaveBeenCalledTimes(1);
  });
});
