// The AI answer renderer's hostile-answer table (web/src/test/xssCases.ts, also run under jsdom)
// once more in headless Chromium: a real parser, real script execution and real loads. The
// renderer is bundled alone and loaded into a blank page, so the shipped page needs no hook.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser } from './lib/index.mjs';
import { bundleXssCases } from './lib/ai-app.mjs';

describe('AI answer renderer in Chromium', () => {
  let browser;
  let page;
  const requests = [];

  before(async () => {
    const code = await bundleXssCases();
    browser = await launchBrowser();
    page = await browser.newPage();
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(error.message));
    page.on('request', (request) => requests.push(request.url()));
    await page.setContent('<!doctype html><html lang="ko"><meta charset="utf-8"><body></body></html>');
    await page.addScriptTag({ content: code });
  });

  after(async () => {
    await browser?.close();
  });

  it('passes every case of the table', async () => {
    const failed = await page.evaluate(() => window.kvlXss.runXssTable());
    assert.deepEqual(failed, []);
  });

  it('runs and loads nothing, neither while rendering nor once the answers are in the page', async () => {
    const rendered = await page.evaluate(() =>
      window.kvlXss.xssCases.map((c) => window.kvlXss.renderAnswer(c.text, c.markdown ?? true)),
    );
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // As the view shows them: inserted into the live document, where scripts, handlers and
    // loads would work, and links could be followed.
    await page.evaluate((htmls) => {
      for (const html of htmls) {
        const box = document.createElement('div');
        box.className = 'md';
        box.innerHTML = html;
        document.body.append(box);
      }
      for (const el of document.querySelectorAll('.md *')) {
        el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        el.dispatchEvent(new FocusEvent('focus'));
      }
      for (const details of document.querySelectorAll('details')) details.open = true;
    }, rendered);
    await page.waitForTimeout(300);

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(requests, []);
    assert.deepEqual(page.errors, []);
    const hrefs = await page.evaluate(() => [...document.querySelectorAll('.md a[href]')].map((a) => a.href));
    assert.ok(hrefs.length > 0);
    assert.ok(hrefs.every((href) => /^https?:\/\//.test(href)), hrefs.join('\n'));
  });
});
