// Headless Debian Chromium through playwright-core (from web/node_modules).
//
//   const browser = await launchBrowser();
//   const page = await openApp(browser, harness.url);  // the interface, bridge installed
//   await screenshot(page, 'search-results');           // $KVL_ARTIFACTS/search-results.png
//   page.errors                                         // uncaught page errors, for asserts
//   await browser.close();
//
// Playwright gives every launch a fresh user-data folder of its own.
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { watchContext } from './failures.mjs';

const require = createRequire(new URL('../../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Tests never reach outside services: names other than the loopback ones do not resolve.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
];

// Every context the browser opens is recorded, so a failing case can leave its trace behind.
export async function launchBrowser(options = {}) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS, ...options });
  const [newContext, newPage] = [browser.newContext.bind(browser), browser.newPage.bind(browser)];
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    await watchContext(context);
    return context;
  };
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    await watchContext(page.context());
    return page;
  };
  return browser;
}

// Opens `url` (the harness root by default) in a new page and waits until the bridge is there.
// Uncaught errors and console errors of the page are collected in page.errors (command
// errors, which arrive as HTTP 422, are not).
// `beforeLoad(page)` runs before the first navigation (to listen from the very start).
export async function openApp(browser, url, { path = '/', beforeLoad } = {}) {
  const page = await browser.newPage();
  await beforeLoad?.(page);
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('console', (message) => {
    // A failed command travels as HTTP 422, which Chromium logs; that is an answer, not a fault.
    // Outside hosts (YouTube's pictures) cannot be resolved here by design: only loopback
    // resolves, so a name that fails is always an outside one.
    const text = message.text();
    if (message.type() !== 'error' || /status of 422\b/.test(text)) return;
    if (text.startsWith('Failed to load resource: net::ERR_NAME_NOT_RESOLVED')) return;
    page.errors.push(text);
  });
  await page.goto(url + path);
  await page.waitForFunction(() => window.__KVL__ !== undefined);
  return page;
}

// Saves a full-page screenshot as <name>.png in $KVL_ARTIFACTS (or the temp folder) and
// returns its path.
export async function screenshot(page, name) {
  const dir = process.env.KVL_ARTIFACTS || join(tmpdir(), 'kvl-artifacts');
  await mkdir(dir, { recursive: true });
  const file = join(dir, `${name.replace(/[^\w.-]+/g, '_')}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// Answers the page's open question dialog: fills its field with `text` when given, confirms and
// waits until the dialog is gone.
export async function answerPrompt(page, text) {
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  if (text !== undefined) await dialog.locator('input, textarea').first().fill(text);
  await dialog.locator('.btn.primary').click();
  await dialog.waitFor({ state: 'detached' });
}
