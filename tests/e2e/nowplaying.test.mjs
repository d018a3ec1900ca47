// The now-playing side in a real browser against kvl-harness and the fake YouTube: the buttons
// a new user finds, the player bar, tabs and panes, the video grip, the queue (reorder, save as
// a folder), related searches, treadmill mode and the page's variants.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { launchBrowser, openApp, playerFrame, screenshot, startFakeYouTube, startHarness, until, waitForJson, waitForLibrary } from './lib/index.mjs';

const WIDE = { width: 1320, height: 860 };
const COMPACT = { width: 400, height: 820 };


describe('now playing', () => {
  let fake;
  let harness;
  let browser;
  let page;

  before(async () => {
    fake = await startFakeYouTube();
    harness = await startHarness({ data: { 'library.jsonl': '' }, endpoints: { youtube: fake.url, ytembed: fake.url, ytimg: fake.url } });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    await page.setViewportSize(WIDE);
    await page.waitForSelector('.shell', { timeout: 30_000 });
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  const npcol = () => page.locator('.npcol');
  const bar = () => page.locator('.bar');

  it('offers library, search and settings as visible buttons in the default window', async () => {
    const strip = page.getByRole('toolbar', { name: '가운데 칸' });
    for (const name of ['라이브러리', '찾기']) assert.ok(await strip.getByRole('button', { name, exact: true }).isVisible(), name);
    const gear = bar().getByRole('button', { name: '설정' });
    assert.ok(await gear.isVisible());
    await gear.click();
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await strip.getByRole('button', { name: '찾기', exact: true }).click();
    await page.getByRole('heading', { name: '찾기' }).waitFor();
    await strip.getByRole('button', { name: '라이브러리', exact: true }).click();
    await page.getByRole('heading', { name: '라이브러리' }).waitFor();
    await screenshot(page, 'np-column-empty');
  });

  it('plays a playlist into the queue and draws the bar, the stage and the queue tab', async () => {
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('input[type="search"]').first();
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry[data-key="PLkvlRoadTrip01"] .actions button', { hasText: '재생' }).click();
    await bar().getByRole('button', { name: '다음 곡' }).waitFor();
    // The column shows the stage with the video slot and the tabs.
    await npcol().locator('[data-video-slot]').waitFor();
    await npcol().getByRole('tab', { name: /대기열/ }).click();
    const queue = npcol().locator('[data-queue-view]');
    await queue.getByText('7곡').waitFor();
    // The queue badge counts the entries after the current one.
    assert.match(await npcol().getByRole('tab', { name: /대기열/ }).innerText(), /6/);
    // Stop is disabled while nothing has played (paused at 0).
    assert.equal(await bar().getByRole('button', { name: '정지 (처음으로)' }).isDisabled(), true);
    await screenshot(page, 'np-column-queue');
  });

  it('reorders the queue by dragging, and queue.json follows', async () => {
    const rows = npcol().locator('[data-queue-view] .row.track');
    const before = await waitForJson(harness.dataDir, 'queue.json', (q) => Array.isArray(q.order) && q.order.length === 7);
    const from = rows.nth(5);
    const fromOrder = Number(await from.getAttribute('data-order'));
    const target = rows.nth(2);
    const targetOrder = Number(await target.getAttribute('data-order'));
    const box = await target.boundingBox();
    await from.dragTo(target, { targetPosition: { x: 20, y: 5 } });
    const moved = before.order[fromOrder];
    const q = await waitForJson(harness.dataDir, 'queue.json', (v) => v.order[targetOrder] === moved);
    assert.equal(q.order.length, 7);
    assert.ok(box);
    // A drop on the current row does nothing.
    await rows.nth(4).dragTo(rows.nth(0));
    await page.waitForTimeout(500);
    const after = await waitForJson(harness.dataDir, 'queue.json', () => true);
    assert.deepEqual(after.order, q.order);
  });

  it('splits the column into panes and swaps tabs between them', async () => {
    await npcol().getByRole('tab', { name: /가사/ }).first().click();
    // The column is narrower than two panes at the default width: hide the middle column instead.
    await bar().getByRole('button', { name: '보이는 칸 고르기' }).click();
    await page.getByRole('menu').getByText('목록: 라이브러리·찾기·설정').click();
    await page.keyboard.press('Escape');
    // The panes' own tab lists, not those inside a tab (the AI tab's conversations, the facts angles).
    const tablists = npcol().locator('.pane > [role="tablist"]');
    await page.waitForFunction(() => document.querySelectorAll('.npcol .pane > [role="tablist"]').length >= 2);
    const first = tablists.nth(0);
    const second = tablists.nth(1);
    // The label only: a tab's busy mark ("…") comes and goes while the lyrics load.
    const selected = async (list) => (await list.locator('[aria-selected="true"]').innerText()).trim().split('\n')[0];
    const a = await selected(first);
    const b = await selected(second);
    assert.notEqual(a, b);
    // Picking in pane 2 the tab pane 1 shows swaps them.
    await second.getByRole('tab', { name: new RegExp(`^${a}`) }).click();
    assert.equal(await selected(second), a);
    assert.equal(await selected(first), b);
    await screenshot(page, 'np-column-panes');
    await bar().getByRole('button', { name: '보이는 칸 고르기' }).click();
    await page.getByRole('menu').getByText('목록: 라이브러리·찾기·설정').click();
    await page.keyboard.press('Escape');
  });

  it('drags the video grip and snaps it to half height, saved as the column fraction', async () => {
    const grip = npcol().getByRole('separator', { name: '영상 높이' });
    const slot = npcol().locator('[data-video-slot]');
    const full = await slot.boundingBox();
    const g = await grip.boundingBox();
    await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
    await page.mouse.down();
    await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2 - full.height * 0.47, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(() => {
      const el = document.querySelector('.npcol [data-video-slot]');
      return el && getComputedStyle(el).aspectRatio.replace(/\s/g, '') === '16/4.5';
    });
    const half = await slot.boundingBox();
    assert.ok(Math.abs(half.height - full.height / 2) < 3, `${half.height} vs ${full.height}`);
    // A double tap restores the full height.
    await grip.dblclick();
    await page.waitForFunction(() => {
      const el = document.querySelector('.npcol [data-video-slot]');
      return el && getComputedStyle(el).aspectRatio.replace(/\s/g, '') === '16/9';
    });
    const saved = await waitForJson(harness.dataDir, 'settings.json', (s) => s.npVideoH?.column === 1);
    assert.equal(saved.npVideoH.column, 1);
  });

  it('searches related videos from the info tab against the fake', async () => {
    await npcol().getByRole('tab', { name: /정보/ }).first().click();
    const info = npcol().locator('[data-info-view]');
    await info.getByRole('button', { name: '라이브', exact: true }).click();
    const results = info.locator('.result');
    await results.first().waitFor();
    assert.ok((await results.count()) > 0);
    assert.equal(await info.getByRole('button', { name: '라이브', exact: true }).evaluate((b) => b.classList.contains('on')), true);
    await screenshot(page, 'np-info-related');
  });

  it('saves a queue that holds one video twice as a folder with one clip', async () => {
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const entry = page.locator('.entry[data-key="kvlVideo001"] .actions');
    await entry.getByRole('button', { name: '재생', exact: true }).click();
    await entry.getByRole('button', { name: '다음에' }).click();
    await npcol().getByRole('tab', { name: /대기열/ }).first().click();
    const queue = npcol().locator('[data-queue-view]');
    await queue.getByText('2곡').waitFor();
    await queue.getByRole('button', { name: '대기열 메뉴' }).click();
    await page.getByRole('menu').getByText('라이브러리에 폴더로 저장…').click();
    const picker = page.getByRole('dialog');
    await picker.getByText('최상위', { exact: true }).click();
    await picker.getByRole('button', { name: /선택/ }).click();
    const name = page.locator('input:focus, textarea:focus');
    await name.fill('Twice');
    await name.press('Enter');
    const lines = await waitForLibrary(harness.dataDir, (nodes) => nodes.some((n) => n.kind === 'folder' && n.name === 'Twice'));
    const folder = lines.find((n) => n.kind === 'folder' && n.name === 'Twice');
    const clips = lines.filter((n) => n.parent === folder.id);
    assert.equal(clips.length, 1);
    assert.equal(clips[0].videoId, 'kvlVideo001');
    assert.equal(clips[0].url, 'https://www.youtube.com/watch?v=kvlVideo001');
  });

  it('opens the sheet in the compact layout, turns treadmill mode on and off', async () => {
    await page.setViewportSize(COMPACT);
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    const sheet = page.locator('.np-sheet');
    await sheet.locator('[data-np="sheet"]').waitFor();
    await screenshot(page, 'np-sheet-compact');
    await sheet.getByRole('button', { name: '런닝머신 모드' }).click();
    await sheet.locator('[data-treadmill-bar]').waitFor();
    // The tabs become a choice of the four reading tabs.
    assert.equal(await sheet.getByRole('tab').count(), 4);
    const on = await waitForJson(harness.dataDir, 'settings.json', (s) => s.treadmill?.on === true);
    assert.equal(on.readScale, on.treadmill.scale.phone);
    await screenshot(page, 'np-treadmill');
    await sheet.getByRole('button', { name: '런닝머신 모드 끄기' }).click();
    await sheet.locator('[data-treadmill-bar]').waitFor({ state: 'detached' });
    const off = await waitForJson(harness.dataDir, 'settings.json', (s) => s.treadmill?.on === false);
    assert.equal(off.treadmill.saved, null);
    await sheet.getByRole('button', { name: '닫기' }).click();
    await page.setViewportSize(WIDE);
  });

  it('shows tabs in the middle and left columns', async () => {
    const strip = page.getByRole('toolbar', { name: '가운데 칸' });
    await strip.getByRole('button', { name: '가운데 칸에 댓글' }).click();
    await page.locator('.midpage [data-slot="4"] [data-comments-tab]').waitFor();
    await screenshot(page, 'np-mid');
    const side = page.getByRole('toolbar', { name: '왼쪽 칸' });
    await side.getByRole('button', { name: '왼쪽 칸에 정보' }).click();
    await page.locator('.side [data-slot="7"] [data-info-view]').waitFor();
    await screenshot(page, 'np-side');
    await side.getByRole('button', { name: '폴더' }).click();
    await strip.getByRole('button', { name: '라이브러리', exact: true }).click();
    await page.getByRole('heading', { name: '라이브러리' }).waitFor();
  });

  it('raised no page errors', () => {
    assert.deepEqual(page.errors, []);
  });
});


describe('now playing over the player stand-in', () => {
  let fake;
  let harness;
  let browser;
  let page;

  let stub;
  let calls;
  const boxOf = (selector) => page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(Math.round);
  });

  before(async () => {
    fake = await startFakeYouTube();
    harness = await startHarness({ data: { 'library.jsonl': '', 'settings.json': '{"skipBlocked":false}' }, endpoints: { youtube: fake.url, ytembed: fake.url, ytimg: fake.url } });
    browser = await launchBrowser();
    page = await openApp(browser, harness.url);
    stub = async (fn, arg) => (await playerFrame(page)).evaluate(fn, arg);
    calls = (name) => stub((n) => window.__ytStub.named(n), name);
    await page.setViewportSize(WIDE);
    await page.waitForSelector('.shell', { timeout: 30_000 });
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('input[type="search"]').first();
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry[data-key="PLkvlRoadTrip01"] .actions button', { hasText: '재생' }).click();
    await until('a load', async () => (await calls('loadVideoById')).length > 0);
    await stub(() => window.__ytStub.state(1));
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    fake?.stop();
  });

  it('lays the frame over the slot, and parks it while the video is hidden', async () => {
    const slot = '.npcol [data-video-slot]';
    await until('the frame over the slot', async () => JSON.stringify(await boxOf('iframe.player-frame')) === JSON.stringify(await boxOf(slot)));
    await page.locator('.npcol').getByRole('button', { name: /^표시: 영상/ }).click();
    await until('the frame parked', async () => (await page.locator('iframe.player-frame').evaluate((f) => getComputedStyle(f).zIndex)) === '-1');
    // Art shows in the slot meanwhile; a double click there hides it, the visual button brings the video back.
    await page.locator('.npcol').getByRole('button', { name: /^표시: 앨범아트/ }).click();
    await page.locator('.npcol').getByRole('button', { name: /^표시: 표시 안 함/ }).click();
    await until('the frame back over the slot', async () => JSON.stringify(await boxOf('iframe.player-frame')) === JSON.stringify(await boxOf(slot)));
  });

  it('sends a seek drag and the volume to the player', async () => {
    await stub(() => window.__ytStub.setDuration(200));
    await until('a known duration', async () => (await page.locator('.bar [role="slider"][aria-label="재생 위치"]').getAttribute('aria-valuemax')) !== '0');
    const bar = page.locator('.bar [role="slider"][aria-label="재생 위치"]');
    const b = await bar.boundingBox();
    const before = (await calls('seekTo')).length;
    await page.mouse.move(b.x + 5, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 4 });
    await page.mouse.up();
    const seeks = await until('a seek', async () => {
      const all = await calls('seekTo');
      return all.length > before ? all : null;
    });
    const max = Number(await bar.getAttribute('aria-valuemax'));
    assert.ok(Math.abs(seeks.at(-1)[1] - max / 2) < max * 0.05, `seek to ${seeks.at(-1)[1]} of ${max}`);
    // Mute goes to 0 (the page mutes), the next click to 70.
    const mutes = (await calls('mute')).length;
    const volumes = (await calls('setVolume')).length;
    const mute = page.locator('.bar').getByRole('button', { name: '음소거' });
    await mute.click();
    await until('a mute', async () => (await calls('mute')).length > mutes);
    await mute.click();
    const vol = await until('a volume', async () => {
      const all = await calls('setVolume');
      return all.length > volumes ? all : null;
    });
    assert.equal(vol.at(-1)[1], 70);
  });

  it('shows a playback error in the slot with its way out', async () => {
    await stub((c) => window.__ytStub.error(c), 150);
    const alert = page.locator('.npcol [data-video-slot] [role="alert"]');
    await alert.waitFor();
    assert.match(await alert.innerText(), /⚠ 영상 소유자가 다른 앱에서의 재생\(임베드\)을 막아 두었습니다/);
    assert.ok(await alert.getByRole('button', { name: '다음 곡' }).isVisible());
    await screenshot(page, 'np-error-slot');
    await alert.getByRole('button', { name: '다음 곡' }).click();
    await alert.waitFor({ state: 'detached' });
  });

  it('raised no page errors', () => {
    assert.deepEqual(page.errors, []);
  });
});
