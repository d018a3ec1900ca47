// Two devices with separate data folders meet through one fake GitHub: an edit on the first
// reaches the hub with its round and the second's library after "지금 동기화"; the hub block
// checks the repository and runs a round on demand.
import assert from 'node:assert/strict';
import { after, before, describe, it } from './lib/cases.mjs';
import { answerPrompt, launchBrowser, openApp, screenshot, startFakeService, startHarness, until } from './lib/index.mjs';
import { newFolder } from './lib/layout.mjs';

const TOKEN = 'ghp_e2e-token';
const settings = JSON.stringify({ hub: { on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' } });

// The first round waits for the join and the next for a written edit (5 s).
const waitFor = (probe, what) => until(what, probe, 20_000);

describe('GitHub hub between two devices', () => {
  let hub;
  let browser;
  const devices = [];

  const hubFiles = async () => (await fetch(`${hub.url}/__files?repo=me/lib&branch=main`)).json();
  const hubText = async () => Object.values(await hubFiles()).join('');

  before(async () => {
    hub = await startFakeService('fake-github');
    const control = {
      token: TOKEN,
      repo: { name: 'me/lib', meta: { full_name: 'me/lib', private: false, default_branch: 'main', permissions: { push: true } } },
    };
    const answer = await fetch(`${hub.url}/__control`, { method: 'POST', body: JSON.stringify(control) });
    assert.equal(answer.status, 200);
    browser = await launchBrowser();
    for (let i = 0; i < 2; i++) {
      const harness = await startHarness({ data: { 'settings.json': settings }, endpoints: { github: hub.url } });
      const saved = await harness.invoke('secret_save', { account: 'github', key: TOKEN });
      assert.equal(saved.status, 200, saved.text);
      devices.push({ harness });
    }
  });

  after(async () => {
    for (const d of devices) {
      await d.page?.close();
      await d.harness.stop();
    }
    await browser?.close();
    hub?.stop();
  });

  it('an edit on one device reaches the other', async () => {
    const [a, b] = devices;
    a.page = await openApp(browser, a.harness.url);
    await a.page.locator('main .page').waitFor();
    // A joins, then its round uploads its log.
    await waitFor(async () => Object.keys(await hubFiles()).some((p) => p.startsWith('sync/apps/kvl/library/log/')), 'the first log in the hub');
    // B joins with nothing of its own to write (its library is only the built-in seed).
    b.page = await openApp(browser, b.harness.url);
    await b.page.locator('main .page .chip.sync', { hasText: '동기화됨' }).waitFor({ timeout: 30_000 });

    await newFolder(a.page, 'Made on A');
    // The edit is written 300 ms later and goes up with the round 5 s after that.
    await waitFor(async () => (await hubText()).includes('Made on A'), 'the edit in the hub');
    const bPane = b.page.locator('main .page');
    assert.equal(await bPane.locator('.tile', { hasText: 'Made on A' }).count(), 0);
    await bPane.getByRole('button', { name: /동기화/ }).first().click();
    await bPane.locator('.tile', { hasText: 'Made on A' }).waitFor({ timeout: 30_000 });
    await screenshot(b.page, 'github-hub-edit-arrived');
  });

  it('the hub block checks the repository and runs a round on demand', async () => {
    const { page } = devices[0];
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await page.getByRole('button', { name: /^동기화/ }).first().click();
    const block = page.locator('.hub');
    await block.waitFor();
    assert.equal(await block.locator('code').textContent(), 'sync/apps/kvl/library/log/');
    assert.equal(await block.locator('input').first().inputValue(), 'me/lib');

    await block.getByRole('button', { name: '연결 확인' }).click();
    await block
      .locator('.check-line', { hasText: '✓ me/lib (⚠ 공개 저장소 — 라이브러리가 누구에게나 보입니다, 쓰기 가능)' })
      .waitFor({ timeout: 30_000 });

    await block.getByRole('button', { name: /지금 맞추기/ }).click();
    await page.getByRole('status').filter({ hasText: /^GitHub 허브와 맞췄습니다 ↑\d+ ↓\d+/ }).waitFor({ timeout: 30_000 });
    const line = await block.locator('.hub-line').textContent();
    assert.match(line, /^✓ .+ · 허브 기록 1개 · ↑\d+ ↓\d+$/);
    await screenshot(page, 'github-hub-block');
  });
});

// One device whose token comes after the start: the hub line follows the key at once, and a
// repository that does not exist fails a round the way the user sees it.
describe('the GitHub hub as a user sets it up', () => {
  let hub;
  let browser;
  let harness;
  let page;

  const control = (body) => fetch(`${hub.url}/__control`, { method: 'POST', body: JSON.stringify(body) });

  before(async () => {
    hub = await startFakeService('fake-github');
    const answer = await control({
      token: TOKEN,
      repo: { name: 'me/lib', meta: { full_name: 'me/lib', private: true, default_branch: 'main', permissions: { push: true } } },
    });
    assert.equal(answer.status, 200);
    browser = await launchBrowser();
    harness = await startHarness({ data: { 'settings.json': settings }, endpoints: { github: hub.url } });
    page = await openApp(browser, harness.url);
    await page.locator('main .page').waitFor();
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: '설정' }).waitFor();
    await page.getByRole('button', { name: /^동기화/ }).first().click();
    await page.locator('.hub').waitFor();
  });

  after(async () => {
    await page?.close();
    await harness?.stop();
    await browser?.close();
    hub?.stop();
  });

  it('the hub line warns of the missing token and turns to the round\'s counts once the key is saved', async () => {
    const block = page.locator('.hub');
    const line = block.locator('.hub-line');
    await line.filter({ hasText: /^⚠ GitHub 토큰이 없습니다/ }).waitFor({ timeout: 15_000 });
    await block.getByRole('button', { name: /^🔑 토큰 · / }).click();
    await answerPrompt(page, TOKEN);
    await page.getByRole('status').filter({ hasText: '키를 저장했습니다' }).waitFor();
    await line.filter({ hasText: /^✓ \d\d:\d\d · 허브 기록 \d+개 · ↑\d+ ↓\d+$/ }).waitFor({ timeout: 15_000 });
    assert.equal(await line.evaluate((el) => el.classList.contains('bad')), false);
    await screenshot(page, 'github-hub-line-after-key');
  });

  it('a round against a repository that does not exist fails as the user sees it', async () => {
    const block = page.locator('.hub');
    const repo = block.locator('input').first();
    await repo.fill('me/unknown');
    await repo.press('Enter');
    await repo.blur();
    // Every request of the round finds nothing, as GitHub answers for a repository it does not
    // have (whether or not the fake would take a file into one).
    for (let n = 1; n <= 6; n++) {
      const failed = await control({ failAt: { n, status: 404, body: JSON.stringify({ message: 'Not Found', status: '404' }) } });
      assert.equal(failed.status, 200);
    }
    await block.getByRole('button', { name: /지금 맞추기/ }).click();
    await page.getByRole('status').filter({ hasText: /^GitHub 허브: ⚠ / }).waitFor({ timeout: 15_000 });
    const line = block.locator('.hub-line');
    assert.match(await line.textContent(), /^⚠ .*Not Found/);
    assert.equal(await line.evaluate((el) => el.classList.contains('bad')), true);
    await screenshot(page, 'github-hub-unknown-repository');
  });
});
