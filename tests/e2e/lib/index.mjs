// Shared helpers of the browser tests: import { startHarness, startFakeService, launchBrowser, openApp, screenshot }.
export { startHarness } from './harness.mjs';
export { CHROMIUM_FLAGS, launchBrowser, openApp, screenshot } from './browser.mjs';
export { fakeYouTubeBinary, startFakeYouTube } from './fake-youtube.mjs';
export { waitForJson, waitForLibrary } from './files.mjs';
export { playerStub, until } from './player-stub.mjs';
export { startFakeService } from './fake-service.mjs';
