// The AI rows of the settings page and the prompt editor through kvl-harness, at a phone's
// width with normal and 140 % text: every control stays inside the window, and edits reach
// settings.json.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startHarness, waitForJson } from './lib/index.mjs';

const PHONE = { width: 360, height: 640 };

// Boxes of the matched elements that stick out of the window sideways.
function outside(page, selector) {
  return page.evaluate((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(sel)) {
      const b = el.getBoundingClientRect();
      if (b.width === 0) continue;
      if (b.left < -0.5 || b.right > innerWidth + 0.5) out.push(`${el.textContent.trim().slice(0, 30) || el.getAttribute('aria-label')}: ${b.left}..${b.right}`);
    }
    return out;
  }, selector);
}

describe('AI settings rows and the prompt editor', () => {
  let harness;
  let browser;

  before(async () => {
    harness = await startHarness({ data: { 'settings.json': JSON.stringify({ aiAutoPromptId: 'gone' }) } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
  });

  async function settingsPage(scale) {
    const page = await openApp(browser, harness.url);
    await page.setViewportSize(PHONE);
    await page.waitForSelector('.shell', { timeout: 30_000 });
    await page.evaluate((s) => document.documentElement.style.setProperty('--scale', String(s)), scale);
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    return page;
  }

  for (const scale of [1, 1.4]) {
    it(`keeps the rows and the opened section inside 360 px at text ${scale * 100}%`, async () => {
      const page = await settingsPage(scale);
      const auto = page.getByRole('button', { name: /곡이 바뀌면 자동으로 묻기/ });
      assert.match(await auto.textContent(), /안 함/);
      const modes = page.getByRole('radiogroup', { name: 'AI 답 보기' });
      assert.deepEqual(
        (await modes.getByRole('radio').allTextContents()).map((t) => t.trim()),
        ['우선순위 답 하나만', '모든 답 나란히', '실패하면 다음으로'],
      );
      assert.equal(await modes.getByRole('radio', { name: '실패하면 다음으로' }).getAttribute('title'), '1순위부터 차례로 — 실패하면 다음 프로바이더');
      await modes.scrollIntoViewIfNeeded();
      assert.deepEqual(await outside(page, '.srow, .srow button, .srow .segs'), []);
      await screenshot(page, `ai-settings-rows-360-${scale * 100}`);

      await page.getByRole('button', { name: /프롬프트 편집/ }).click();
      const panel = page.locator('.prompts');
      await panel.waitFor();
      assert.equal(await panel.locator('[data-prompt]').count(), 4);
      assert.deepEqual(await outside(page, '.prompts input, .prompts textarea, .prompts button, .prompts .note'), []);
      await panel.scrollIntoViewIfNeeded();
      await screenshot(page, `ai-prompt-editor-360-${scale * 100}`);
      await panel.locator('.note').scrollIntoViewIfNeeded();
      await screenshot(page, `ai-prompt-editor-end-360-${scale * 100}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('saves the answer mode, an edited preset with its earlier text, and the auto prompt', async () => {
    const page = await settingsPage(1);
    await page.getByRole('radio', { name: '실패하면 다음으로' }).click();
    await page.getByRole('button', { name: /프롬프트 편집/ }).click();
    const first = page.locator('.prompts [data-prompt]').first();
    const text = first.getByRole('textbox', { name: '프롬프트 내용' });
    const before = await text.inputValue();
    await text.fill('{artist} 이야기');
    await page.getByRole('button', { name: /곡이 바뀌면 자동으로 묻기/ }).click();
    await page.getByRole('menu').getByRole('menuitem', { name: '곡 해설' }).click();
    const saved = await waitForJson(
      harness.dataDir,
      'settings.json',
      (s) => s.aiMode === 'fallback' && s.prompts[0].prompt === '{artist} 이야기' && s.aiAutoPromptId === 'pmtgfu8y0fjc67',
    );
    assert.deepEqual(
      saved.promptHistory[saved.prompts[0].id].map((r) => r.prompt),
      [before],
    );
    await first.getByText('이전 버전 1개 (AI 탭의 칩 메뉴에서 복원)').waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
