// The newer views at a phone's width with the text at 140 %, light and dark: the settings' gateway,
// provider and translation rows and the facts tab with translated items keep every box inside the
// window and every word on one line.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, startFakeService } from './lib/index.mjs';
import { freshApp, layoutEnv, THEMES, useTheme, viewFaults } from './lib/layout.mjs';

describe('views at 360 px and 140 % text', () => {
  let facts;
  let translator;

  let env;

  before(async () => {
    env = await layoutEnv();
    facts = await startFakeService('fake-facts');
    translator = await startFakeService('fake-translate');
  });

  after(async () => {
    await env?.close();
    facts?.stop();
    translator?.stop();
  });

  it("draws the settings' translation rows, quick start with the gateway, and providers whole, light and dark", async () => {
    const page = await freshApp(env, 360, 640);
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
    await page.getByRole('navigation', { name: '페이지' }).getByRole('button', { name: '설정', exact: true }).click();
    const settings = page.locator('main');
    const sections = { quickstart: '🚀 빠른 시작 — 무료 AI', 'tab-services': '가사 · 댓글 · 팩트 따로', providers: 'AI 프로바이더 · 키 · 모델', 'translator-keys': '번역 서비스 키' };
    for (const section of Object.values(sections)) {
      const row = settings.getByRole('button', { name: section });
      await row.scrollIntoViewIfNeeded();
      await row.click();
    }
    for (const theme of THEMES) {
      await useTheme(page, theme);
      for (const [id, section] of Object.entries(sections)) {
        await settings.getByRole('button', { name: section }).scrollIntoViewIfNeeded();
        await screenshot(page, `layout-settings-${id}-360-140-${theme}`);
      }
      assert.deepEqual(await viewFaults(page, 'main'), [], theme);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('draws the facts tab with translated items whole, light and dark', async () => {
    const track = { key: 'k1', videoId: 'kvlNoVideo1', title: 'The Quiet Hours - Harbor Lights', channel: 'The Quiet Hours', thumb: '', src: { kind: 'search', name: '검색' } };
    const sources = { 'wikipedia-ko': '/wiki-ko', 'wikipedia-en': '/wiki-en', namu: '/namu', songfacts: '/songfacts', songtell: '/songtell', genius: '/genius', itunes: '/itunes' };
    const page = await freshApp(env, 360, 640, {
      files: {
        'queue.json': JSON.stringify({ tracks: [track], order: [0], pos: 0, queued: 0, title: '', time: 0, duration: 0 }),
        'settings.json': JSON.stringify({ transServices: ['google'], transView: 'both', transSingle: true }),
      },
      endpoints: { ...Object.fromEntries(Object.entries(sources).map(([id, path]) => [id, facts.url + path])), 'google-translate': translator.url },
    });
    await page.evaluate(() => document.documentElement.style.setProperty('--scale', '1.4'));
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    await page.getByRole('tab', { name: /팩트/ }).first().click();
    const tab = page.locator('[data-facts-tab]');
    await tab.locator('li .trans').first().waitFor({ timeout: 20_000 });
    await tab.locator('li').first().scrollIntoViewIfNeeded();
    for (const theme of THEMES) {
      await useTheme(page, theme);
      await screenshot(page, `layout-facts-360-140-${theme}`);
      assert.deepEqual(await viewFaults(page, '[data-facts-tab]'), [], theme);
    }
    await page.close();
  });
});
