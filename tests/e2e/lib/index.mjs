// Shared helpers of the browser tests: import { startHarness, launchBrowser, openApp, screenshot }.
export { startHarness } from './harness.mjs';
export { CHROMIUM_FLAGS, answerPrompt, launchBrowser, openApp, screenshot } from './browser.mjs';
export { fakeYouTubeBinary, startFakeYouTube } from './fake-youtube.mjs';
export { fakeServicesBinary, startFakeServices } from './fake-services.mjs';
export { waitForJson, waitForLibrary } from './files.mjs';
export { playerFrame, playerStub, until } from './player-frame.mjs';
export { startFakeService, startNotFoundService } from './fake-service.mjs';
