// The search page, saving into a library folder, a playlist paged in the library and the
// comments tab, through the real native commands against the fake YouTube.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, screenshot, startFakeYouTube, startHarness, until, waitForJson, waitForLibrary } from './lib/index.mjs';

describe('search page, library folders, playlists and comments', () => {
  let fake;
  let harness;
  let browser;
  let page;

  before(async () => {
    fake = await startFakeYouTube();
    // An empty library: the built-in playlists would show thumbnails from the real image host.
    harness = await startHarness({ data: { 'library.jsonl': '' }, endpoints: { youtube: fake.url } });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    // A medium layout: the side column with its page buttons and the library tree.
    await page.setViewportSize({ width: 1100, height: 820 });
    await page.getByRole('heading', { name: '라이브러리' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  let folderId;

  it('searches the name of a new folder from the library and lists both kinds of results', async () => {
    await page.getByRole('button', { name: '추가', exact: true }).first().click();
    await page.getByText('새 폴더', { exact: true }).first().click();
    const field = page.locator('input:focus, textarea:focus');
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('[role="button"].tile', { hasText: 'Road songs' }).click();
    await page.getByRole('heading', { name: 'Road songs' }).waitFor();

    await page.getByRole('button', { name: '추가', exact: true }).first().click();
    await page.getByText('유튜브에서 받아오기 — 「Road songs」').click();
    await page.getByRole('heading', { name: '찾기' }).waitFor();
    await page.locator('.entry[data-key="PLkvlRoadTrip01"]').waitFor();
    await page.locator('.entry[data-key="kvlVideo001"]').waitFor();
    assert.equal(await page.locator('input[type="search"][placeholder^="재생목록·영상 검색"]').inputValue(), 'Road songs');
    const keys = await page.locator('.entry').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));
    // Relevance order alternates playlist and video.
    assert.deepEqual(keys.slice(0, 4), ['PLkvlRoadTrip01', 'kvlVideo001', 'PLkvlRainyDay02', 'kvlVideo002']);
    assert.match(await page.locator('.tools').innerText(), /저장 →\s*Road songs/);
    // The picture host does not resolve here: every thumbnail gives way to its item's mark.
    await until('every thumbnail showing a picture or the mark', () =>
      page.locator('.entry .thumb').evaluateAll((boxes) => boxes.length > 0 && boxes.every((b) => b.querySelector('svg.icon') || b.querySelector('img')?.naturalWidth > 0)),
    );
    await screenshot(page, 'search-page');

    const lines = await waitForLibrary(harness.dataDir, (nodes) => nodes.some((n) => n.name === 'Road songs'));
    folderId = lines.find((n) => n.name === 'Road songs').id;
  });

  it('loads the next page of both searches', async () => {
    const before = await page.locator('.entry').count();
    await page.getByRole('button', { name: '검색 결과 더 보기' }).click();
    await page.locator('.entry[data-key="kvlVideo007"]').waitFor();
    await page.locator('.entry[data-key="PLkvlCityPop05"]').waitFor();
    assert.ok((await page.locator('.entry').count()) > before);
  });

  it('saves a playlist and a video into the folder, and library.jsonl on disk holds them', async () => {
    await page.locator('.entry[data-key="PLkvlRoadTrip01"] button.save').click();
    await page.locator('.entry[data-key="kvlVideo001"] button.save').click();
    assert.equal((await page.locator('.entry[data-key="kvlVideo001"] button.save').innerText()).trim(), '저장됨');
    const lines = await waitForLibrary(
      harness.dataDir,
      (nodes) => nodes.some((n) => n.listId === 'PLkvlRoadTrip01') && nodes.some((n) => n.videoId === 'kvlVideo001'),
    );
    const playlist = lines.find((n) => n.listId === 'PLkvlRoadTrip01');
    const clip = lines.find((n) => n.videoId === 'kvlVideo001');
    assert.equal(playlist.parent, folderId);
    assert.equal(playlist.kind, 'playlist');
    assert.equal(playlist.name, 'Road Trip Mix');
    assert.equal(playlist.url, 'https://www.youtube.com/playlist?list=PLkvlRoadTrip01');
    assert.equal(clip.parent, folderId);
    assert.equal(clip.name, 'Morning Light');
  });

  it('opens the saved playlist in the library and pages through it', async () => {
    await page.locator('.tools button', { hasText: /^열기/ }).click();
    await page.getByRole('heading', { name: 'Road songs' }).waitFor();
    await page.locator('[role="option"]', { hasText: 'Road Trip Mix' }).click();
    const lines = page.locator('.videos [role="button"]');
    await lines.first().waitFor();
    assert.equal(await lines.count(), 5);
    assert.match(await lines.first().innerText(), /Open Road/);
    await page.locator('button.more', { hasText: '더 보기' }).click();
    await lines.nth(6).waitFor();
    assert.equal(await lines.count(), 7);
    await screenshot(page, 'playlist-view');
  });

  it('saves into a new folder made from the folder picker', async () => {
    await page.getByRole('button', { name: '찾기' }).first().click();
    await page.locator('.tools button', { hasText: '저장 →' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('📁 새 폴더 「Road songs」').click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.entry[data-key="kvlVideo002"] button.save').click();
    const lines = await waitForLibrary(harness.dataDir, (nodes) => nodes.some((n) => n.videoId === 'kvlVideo002'));
    const made = lines.filter((n) => n.kind === 'folder' && n.name === 'Road songs' && n.id !== folderId);
    assert.equal(made.length, 1);
    assert.equal(made[0].parent, null);
    assert.equal(lines.find((n) => n.videoId === 'kvlVideo002').parent, made[0].id);
  });

  it("presses the folder picker's focused button with Enter instead of choosing the selected folder", async () => {
    await page.locator('.tools button', { hasText: '저장 →' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: /새 폴더 「Road songs」/ }).focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await waitForLibrary(harness.dataDir, (nodes) => nodes.filter((n) => n.kind === 'folder' && n.name === 'Road songs').length === 3);
  });

  it('reads the comments of a video, switches the sort and opens replies', async () => {
    // The comments tab lives in the now-playing page, which shows it for the player's current
    // track: play a search result, then open the now-playing sheet from the player bar.
    await page.getByRole('button', { name: '찾기' }).first().click();
    await page.locator('.entry[data-key="kvlVideo001"] .actions button', { hasText: '재생' }).click();
    await page.getByRole('button', { name: '지금 재생' }).click();
    const sheet = page.locator('.np-sheet');
    await sheet.getByText('Morning Light').first().waitFor();
    // The sheet opens on the lyrics tab; the comments tab is chosen in its tab row.
    const commentsTab = sheet.getByRole('tab', { name: '댓글' });
    await commentsTab.click();
    assert.equal(await commentsTab.getAttribute('aria-selected'), 'true');
    assert.equal(await commentsTab.getAttribute('title'), '댓글 설정');

    const tab = sheet.locator('[data-comments-tab]');
    const comments = tab.locator('article:not(.reply)');
    await comments.first().waitFor();
    assert.match(await comments.first().innerText(), /This song got me through the winter\./);
    // Outside text stays text.
    assert.match(await tab.innerText(), /<b>not bold<\/b>/);
    // The description card, from the video's metadata.
    const card = tab.locator('section.card');
    await card.waitFor();
    assert.match(await card.innerText(), /원글/);
    assert.match(await card.innerText(), /Morning Light by Channel A\./);

    await tab.locator('button.replies').first().click();
    await tab.locator('article.reply', { hasText: 'Same here!' }).waitFor();
    await tab.locator('article.reply', { hasText: 'Thank you :)' }).waitFor();
    assert.equal((await tab.locator('button.replies').first().innerText()).trim().startsWith('▾'), true);
    await screenshot(page, 'comments-tab');

    // A click on the selected tab opens its settings, the comments menu; picking "최신순" reads
    // the first page again in the other order.
    await commentsTab.click();
    const menu = page.getByRole('menu');
    await menu.getByText('인기순', { exact: true }).waitFor();
    await menu.getByText('최신순', { exact: true }).click();
    await page.keyboard.press('Escape');
    await tab.locator('article', { hasText: 'Just found this, newest comment.' }).waitFor();
    assert.match(await comments.first().innerText(), /Just found this/);
    // The list was read again, not added to: a comment found only in the top order is gone.
    assert.equal(await tab.locator('article', { hasText: 'not bold' }).count(), 0);
    await screenshot(page, 'comments-tab-newest');
  });

  it('leaves the keys of a focused control outside the list to that control, and works the volume panel from the keyboard', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('button', { name: '찾기' }).first().click();
    const third = page.locator('.entry[data-key="kvlVideo003"]');
    const save = third.locator('button.save');
    await third.locator('.actions').getByRole('button', { name: '재생', exact: true }).click();
    await page.locator('.entry[data-key="kvlVideo004"]').getByRole('button', { name: '다음에', exact: true }).click();
    const data = harness.dataDir;
    await waitForJson(data, 'queue.json', (q) => q.tracks.length === 2);
    // A press on the row's text makes it the current one again.
    await third.locator('.title').click();
    await until('the third row current', () => third.evaluate((el) => el.classList.contains('current')));
    const bar = page.locator('.playerbar');
    const unsaved = (await save.innerText()).trim();

    // Enter presses the focused button of the bar, and the current row stays as it was.
    await bar.getByRole('button', { name: '다음 곡', exact: true }).focus();
    await page.keyboard.press('Enter');
    await waitForJson(data, 'queue.json', (q) => q.tracks[q.order[q.pos]]?.videoId === 'kvlVideo004');
    assert.equal((await save.innerText()).trim(), unsaved, 'Enter on "다음 곡" saved the current row');
    await bar.getByRole('button', { name: '설정', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await page.getByRole('button', { name: '찾기' }).first().click();
    assert.equal((await save.innerText()).trim(), unsaved, 'Enter on "설정" saved the current row');

    // The bar's range takes its own arrows.
    const range = bar.getByRole('slider', { name: '볼륨', exact: true });
    await range.fill('40');
    await waitForJson(data, 'settings.json', (s) => s.volume === 40);
    await range.focus();
    for (const key of ['ArrowUp', 'ArrowUp', 'End']) await page.keyboard.press(key);
    await waitForJson(data, 'settings.json', (s) => s.volume === 100);
    assert.equal(await range.evaluate((el) => el === document.activeElement), true, 'the range lost the focus');
    await page.keyboard.press('Home');
    await waitForJson(data, 'settings.json', (s) => s.volume === 0);

    // Folded, the button opens the panel with its range focused; Tab goes through it in place.
    await page.setViewportSize({ width: 900, height: 800 });
    const button = bar.getByRole('button', { name: '볼륨', exact: true });
    await button.focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name: '볼륨' });
    const panelRange = panel.getByRole('slider', { name: '볼륨', exact: true });
    await until('the panel range focused', () => panelRange.evaluate((el) => el === document.activeElement));
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowUp']) await page.keyboard.press(key);
    await waitForJson(data, 'settings.json', (s) => s.volume === 3);
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim());
    const inPanel = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual([await focusedName(), await inPanel()], ['음소거', true]);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await button.evaluate((el) => el === document.activeElement), true, 'Shift+Tab from the panel did not reach its button');
    await page.keyboard.press('Tab');
    assert.deepEqual([await focusedName(), await inPanel()], ['음소거', true]);
    await page.keyboard.press('Tab');
    assert.equal(await panelRange.evaluate((el) => el === document.activeElement), true, 'Tab did not reach the panel range');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.equal(await button.evaluate((el) => el === document.activeElement), true, 'Escape did not return the focus to the button');
    // Tab out of the panel's last control goes on to what follows its button.
    await page.keyboard.press('Tab');
    const next = await focusedName();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await until('the panel range focused', () => panelRange.evaluate((el) => el === document.activeElement));
    await page.keyboard.press('Tab');
    await panel.waitFor({ state: 'detached' });
    assert.equal(await focusedName(), next);
    assert.equal((await save.innerText()).trim(), unsaved, 'a key of the bar reached the current row');
    await page.setViewportSize({ width: 1100, height: 820 });
  });

  it('raised no page errors', () => {
    assert.deepEqual(page.errors, []);
  });
});
