// A time message arrives four times a second for the whole run, and the queue is written at
// least every 10 s while playing: both with a 5,000-entry queue, against plain-object floors.
import { bench, describe, vi } from 'vitest';

vi.mock('../shell/commandApi', () => ({
  commandApi: { storeRead: async () => null, storeWrite: async () => null, ytPlaylistItems: async () => ({ items: [], nextPageToken: '', title: '' }) },
  inApp: false,
}));

const { playerStore, trackFromVideo } = await import('./playerStore.svelte');

const RUNS = { time: 400, warmupTime: 100 };
const tracks = Array.from({ length: 5000 }, (_, i) => {
  const id = `v${i}`.padEnd(11, 'x');
  return trackFromVideo(
    { videoId: id, title: `Song number ${i} — 노래`, channel: `Channel ${i % 97}`, channelThumb: '', thumb: `https://i.ytimg.com/vi/${id}/mqdefault.jpg`, published: '', views: '', length: '' },
    { kind: 'playlist', name: 'Mix', listId: 'PLxxxxxxxx', libId: 'n1', path: ['Folder'] },
  );
});
playerStore.attach({ postMessage: () => {} } as unknown as Window);
playerStore.load(tracks, 2500);
const v = playerStore.current!.videoId;
const plain = JSON.parse(JSON.stringify(playerStore.snapshot()));
const floorTarget = { time: 0, duration: 0 };
let t = 0;

describe('a time message, 5,000-entry queue', () => {
  bench('floor: two fields set on a plain object', () => {
    t += 0.25;
    Object.assign(floorTarget, { time: t, duration: 240 });
  }, RUNS);
  bench('onMessage time', () => {
    t += 0.25;
    playerStore.onMessage({ tt: 'time', v, t, d: 240 });
  }, RUNS);
});

describe('serialising a 5,000-entry QueueState', () => {
  bench('floor: JSON.stringify of the same plain data', () => {
    JSON.stringify(plain);
  }, RUNS);
  bench('JSON.stringify(snapshot())', () => {
    JSON.stringify(playerStore.snapshot());
  }, RUNS);
});
