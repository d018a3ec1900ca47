// Shared by the AI tab's browser tests: settings that keep every language model on the fake
// language-model service, a harness whose other services of the song point there too (it answers
// 404 to them), and the answer renderer bundled alone for a blank page.
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startHarness } from './harness.mjs';
import { openApp } from './browser.mjs';
import { until } from './player-frame.mjs';

// Every other outside service of the song (lyrics, art, facts).
const SIDE_SERVICES = ['lrclib', 'netease', 'lyricsovh', 'chartlyrics', 'genius', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'openrouter'];

// `own` lists [id, name, models] of the test's providers, `services` the AI services in order.
export function aiSettings(base, own, services) {
  const provider = (id, name, models) => ({ id, name, baseUrl: base, models, free: true });
  return {
    npTab: 'ai',
    aiProviders: [
      ...own.map(([id, name, models]) => provider(id, name, models)),
      // The presets too, so the default list tried after a total failure stays on loopback.
      ...['kilo', 'llm7', 'pollinations', 'nvidia', 'openrouter'].map((id) => provider(id, id, ['echo'])),
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: services,
    aiMode: 'single',
    migrated: ['lyrics-meaning-first', 'trim-sources', 'prune-keyless', 'llm7g-glm', 'kilo-free', 'custom-first', 'kilo-gone-1', 'ai-single', 'qs-keys-1'],
  };
}

// A harness on `data` with YouTube on the fake and the song's other services on the fake model,
// and the app open in it at 1320 x 860 with every outside address refused.
export async function openAiApp(browser, { data, youtube, llm }) {
  const harness = await startHarness({
    data,
    endpoints: {
      youtube: youtube.url,
      ytembed: youtube.url,
      ytimg: youtube.url,
      ...Object.fromEntries(SIDE_SERVICES.map((name) => [name, llm.url])),
    },
  });
  const page = await openApp(browser, harness.url);
  await page.route((url) => url.hostname !== '127.0.0.1' && url.hostname !== 'localhost', (route) => route.abort());
  await page.setViewportSize({ width: 1320, height: 860 });
  await page.waitForSelector('.shell', { timeout: 30_000 });
  return { harness, page };
}

// Finds the fake's "Road songs" results and plays their first video, which the player stub then
// reports playing with a length of four minutes: the song whose questions the AI tab asks.
export async function playFirstRoadSong(page, stub, limit) {
  await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
  const field = page.locator('input[type="search"]').first();
  await field.fill('Road songs');
  await field.press('Enter');
  await page.locator('.entry[data-key="kvlVideo001"] button.thumb[title="재생"]').click();
  await until('the load', () => stub(() => window.__ytStub.named('loadVideoById').some((c) => c[1].videoId === 'kvlVideo001')), limit);
  await stub(() => {
    window.__ytStub.setDuration(240);
    window.__ytStub.state(1);
  });
}

const webDir = fileURLToPath(new URL('../../../web/', import.meta.url));
const require = createRequire(new URL('package.json', pathToFileURL(webDir)));

// The renderer with its hostile-answer table (web/src/test/xssCases.ts) as one script, global
// `kvlXss`.
export async function bundleXssCases() {
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const result = await build({
    configFile: false,
    root: webDir,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: `${webDir}src/test/xssCases.ts`, formats: ['iife'], name: 'kvlXss', fileName: 'xss' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === 'chunk').code;
}
