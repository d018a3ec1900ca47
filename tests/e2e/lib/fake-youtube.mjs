// Starts the fake YouTube (built beside kvl-harness) for one browser test.
//
//   const fake = await startFakeYouTube();                    // fake.url, fake.stop()
//   const fake = await startFakeYouTube(['--embed-media']);   // the player stub plays real audio
import { fakeBinary, startFakeService } from './fake-service.mjs';

export const fakeYouTubeBinary = () => fakeBinary('fake-youtube');
export const startFakeYouTube = (args = []) => startFakeService('fake-youtube', args);
