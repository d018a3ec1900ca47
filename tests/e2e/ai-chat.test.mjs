// The AI tab in Chromium against the fake language-model service: the auto prompt of a new song
// streams in, "single" shows the highest-priority answer, a free question carries the song and a
// follow-up its history, a service is switched off and back, and the conversations survive a
// restart of the program on the same data folder.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from './lib/cases.mjs';
import {
  launchBrowser,
  playerStub,
  screenshot,
  startFakeService,
  startFakeYouTube,
  until,
  waitForJson,
} from './lib/index.mjs';
import { aiSettings, openAiApp } from './lib/ai-app.mjs';

// "stepped" holds each of its two pieces at the fake's gate until the test lets it on, "echo"
// answers the question at once: in "single" the lower service finishes first and gives way to the
// higher one once the test lets it finish.
const HELD = 'prov:first:stepped';
const ECHO = 'prov:second:echo';
const HELD_FIRST_PIECE = 'before';
const HELD_ANSWER = 'before after';

describe('AI tab', () => {
  let youtube;
  let llm;
  let dataDir;
  let harness;
  let browser;
  let page;

  const stub = playerStub(() => page).run;
  const view = () => page.locator('[data-ai-view]').first();
  const turns = () => view().locator('.turn');
  const shownTags = (turn) => turn.locator('.card').evaluateAll((cards) => cards.map((c) => c.dataset.tag));
  const chats = async () => (await (await fetch(`${llm.url}/__requests`)).json()).map((r) => JSON.parse(r.body));
  // 'open' lets every held stream and later ones through, 'close' holds the next ones again,
  // 'step' lets the streams held now send their next piece.
  const gate = (state) => fetch(`${llm.url}/control/gate`, { method: 'POST', body: state });
  const heldAtGate = async () => Number(await (await fetch(`${llm.url}/control/waiting`)).text());

  async function start() {
    ({ harness, page } = await openAiApp(browser, { data: dataDir, youtube, llm }));
  }


  async function ask(text) {
    const field = view().locator('.ask input');
    await field.fill(text);
    await field.press('Enter');
  }

  // `total` chat requests were made and every answer is in (the store is no longer busy).
  const settled = (what, total) =>
    until(what, async () => (await chats()).length >= total && (await view().getAttribute('data-busy')) === null, 30_000);

  before(async () => {
    youtube = await startFakeYouTube();
    llm = await startFakeService('fake-llm');
    dataDir = await mkdtemp(join(tmpdir(), 'kvl-ai-chat-'));
    await writeFile(join(dataDir, 'settings.json'), JSON.stringify(aiSettings(`${llm.url}/v1`, [['first', 'First AI', ['stepped']], ['second', 'Second AI', ['echo']]], [HELD, ECHO])));
    await writeFile(join(dataDir, 'library.jsonl'), '');
    browser = await launchBrowser();
    await start();
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    llm?.stop();
    youtube?.stop();
    if (dataDir) await rm(dataDir, { recursive: true, force: true });
  });

  it('asks the auto prompt when a song starts and streams it in; "single" shows the highest-priority answer', async () => {
    await gate('close');
    await page.getByRole('toolbar', { name: '가운데 칸' }).getByRole('button', { name: '찾기', exact: true }).click();
    const field = page.locator('input[type="search"]').first();
    await field.fill('Road songs');
    await field.press('Enter');
    await page.locator('.entry[data-key="kvlVideo001"] button.thumb[title="재생"]').click();
    await until('the load', () => stub(() => window.__ytStub.named('loadVideoById').some((c) => c[1].videoId === 'kvlVideo001')));
    await stub(() => {
      window.__ytStub.setDuration(240);
      window.__ytStub.state(1);
    });

    // The preset tab shows at once, marked while its question is pending or running.
    const auto = view().locator('.ptabs .pt', { hasText: '가사 의미' });
    await auto.waitFor({ timeout: 30_000 });
    // The lower service answers first and shows alone; the higher one is held before its first piece.
    await until('the echo answer shown first', async () => (await shownTags(turns().first())).join() === ECHO);
    const heldCard = turns().first().locator(`.card[data-tag="${HELD}"]`);
    await view().getByRole('button', { name: '다른 답 1개 보기' }).click();
    await until('the higher service held at the gate', async () => (await heldAtGate()) === 1);
    await gate('step');
    // Its first piece is in (copying needs text); the answer is held again before the rest.
    await until('the first piece of the held answer', () => heldCard.getByRole('button', { name: '복사' }).isEnabled());
    // The first answer to arrive opened; the other stays folded until tapped.
    assert.equal(await heldCard.getAttribute('class').then((c) => c.includes('closed')), true);
    await heldCard.locator('.head').click();
    await until('the first piece of the held answer while it streams', async () => {
      const state = await heldCard.getAttribute('data-state');
      const text = await heldCard.locator('.md').innerText().catch(() => '');
      return state === 'stream' && text.trim() === HELD_FIRST_PIECE ? text : null;
    });
    await until('the held answer at the gate', async () => (await heldAtGate()) === 1);
    await gate('open');
    await settled('the auto prompt to finish', 2);
    assert.equal(await heldCard.getAttribute('data-state'), 'done');
    // The answer is drawn on a later frame than the one it finished in.
    await until('the whole held answer drawn', async () => (await heldCard.locator('.md').innerText()).trim() === HELD_ANSWER);
    assert.equal(await auto.getAttribute('aria-selected'), 'true');

    const sent = (await chats()).map((c) => c.messages.at(-1).content);
    assert.equal(sent.length, 2);
    for (const text of sent) assert.match(text, /^- Channel A의 "Morning Light" 가사의 의미/);

    // A follow-up in the preset thread, not expanded: echo first, then the held answer in its place.
    await gate('close');
    await ask('더 짧게');
    await until('the echo answer of the follow-up', async () => (await shownTags(turns().nth(1))).join() === ECHO);
    // The new turn was scrolled up into view (below the long first turn, it started out of sight).
    const at = await view().evaluate((el) => {
      const cards = el.querySelector('.cards');
      const top = el.querySelector('.turn:last-of-type').getBoundingClientRect().top - cards.getBoundingClientRect().top;
      return { top, height: cards.clientHeight, scrolled: cards.scrollTop };
    });
    assert.ok(at.scrolled > 0 && at.top >= -4 && at.top < at.height / 2, JSON.stringify(at));
    await until('the held answer of the follow-up at the gate', async () => (await heldAtGate()) === 1);
    await gate('open');
    await settled('the follow-up to finish', 4);
    assert.deepEqual(await shownTags(turns().nth(1)), [HELD]);
    assert.equal((await turns().nth(1).locator('.qb').innerText()).trim(), '더 짧게');
    assert.ok(await turns().nth(1).getByRole('button', { name: '다른 답 1개 보기' }).isVisible());
    await screenshot(page, 'ai-chat-1320');
  });

  it('sends the song with a free question and the history with its follow-up', async () => {
    // Nothing is held from here on.
    await gate('open');
    const before = (await chats()).length;
    await view().locator('.ptabs .pt', { hasText: '새 질문' }).click();
    await view().locator('.pp').first().waitFor();
    await ask('이 곡의 분위기는?');
    await settled('the free question', before + 2);
    await view().locator('.qline', { hasText: '이 곡의 분위기는?' }).waitFor();
    assert.equal(await view().locator('.ask input').getAttribute('placeholder'), '이어서 묻기…');
    await ask('가사도 알려줘');
    await settled('the follow-up', before + 4);

    const asked = (await chats()).slice(before);
    assert.equal(asked.length, 4);
    const byModel = (model) => asked.filter((c) => c.model === model);
    for (const model of ['stepped', 'echo']) {
      const [first, second] = byModel(model);
      assert.equal(first.messages.length, 1);
      const question = first.messages[0].content;
      assert.match(question, /^\[지금 듣고 있는 곡\]\n곡: Channel A - Morning Light\n/);
      assert.match(question, /위 곡에 대한 질문입니다\. 질문한 언어로 답해 주세요\.\n질문: 이 곡의 분위기는\?$/);
      // The follow-up carries the first question and this service's own answer to it.
      assert.deepEqual(
        second.messages.map((m) => m.role),
        ['user', 'assistant', 'user'],
      );
      assert.equal(second.messages[0].content, question);
      assert.equal(second.messages[1].content, model === 'echo' ? question : HELD_ANSWER);
      assert.equal(second.messages[2].content, '가사도 알려줘');
    }
    const tabs = await view().locator('.ptabs .pt').allInnerTexts();
    assert.ok(tabs.some((t) => t.includes('이 곡의 분위기는?')), JSON.stringify(tabs));
  });

  it('switches a service off and takes it back from the toast', async () => {
    const card = turns().last().locator(`.card[data-tag="${HELD}"]`);
    await card.getByRole('button', { name: '이 프로바이더 끄기' }).click();
    const toast = page.getByText('앞으로 First AI에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기');
    await toast.waitFor();
    assert.equal(await card.getByRole('button', { name: '이 프로바이더 끄기' }).count(), 0);
    await waitForJson(harness.dataDir, 'settings.json', (s) => s.aiServices.join() === ECHO);

    await page.getByRole('button', { name: '되돌리기' }).click();
    await card.getByRole('button', { name: '이 프로바이더 끄기' }).waitFor();
    await waitForJson(harness.dataDir, 'settings.json', (s) => s.aiServices.join() === [HELD, ECHO].join());

    // Switched off again, it is offered back from a right-click in empty space.
    await card.getByRole('button', { name: '이 프로바이더 끄기' }).click();
    await view().locator('.cards').click({ button: 'right', position: { x: 5, y: 5 } });
    const revive = page.getByRole('menuitem', { name: /First AI/ });
    await revive.click();
    await card.getByRole('button', { name: '이 프로바이더 끄기' }).waitFor();
    await waitForJson(harness.dataDir, 'settings.json', (s) => s.aiServices.join() === [HELD, ECHO].join() && s.aiKilled.length === 0);
    assert.deepEqual(page.errors, []);
  });

  it('brings the threads back unfolded after a restart', async () => {
    await waitForJson(dataDir, 'ai-threads.json', (file) => Object.values(file).some((song) => song.threads.length === 2));
    await page.close();
    await harness.stop();
    await start();
    const asked = (await chats()).length;

    // The queue comes back with the song cued; its auto prompt's thread opens, nothing is asked.
    await turns().first().waitFor({ timeout: 30_000 });
    assert.equal(await view().locator('.ptabs .pt[aria-selected="true"]').innerText().then((t) => t.includes('가사 의미')), true);
    assert.equal(await turns().count(), 2);
    await turns().first().getByRole('button', { name: '다른 답 1개 보기' }).click();
    // Both saved cards open, with their texts and durations.
    const cards = turns().first().locator('.card');
    assert.equal(await cards.count(), 2);
    assert.equal(await turns().first().locator('.card.closed').count(), 0);
    assert.equal(await turns().first().locator('.card .md').count(), 2);
    assert.match(await cards.first().locator('.ms').innerText(), /^\d+\.\ds$/);
    const tabs = await view().locator('.ptabs .pt').allInnerTexts();
    assert.ok(tabs.some((t) => t.includes('이 곡의 분위기는?')), JSON.stringify(tabs));
    assert.equal((await chats()).length, asked);

    await page.setViewportSize({ width: 360, height: 780 });
    await page.evaluate(() => {
      document.documentElement.style.fontSize = '140%';
    });
    await page.getByRole('button', { name: '지금 재생 열기' }).click();
    const sheet = page.locator('.np-sheet [data-ai-view]');
    await sheet.locator('.turn').first().waitFor();
    assert.equal(await sheet.evaluate((el) => el.scrollWidth <= el.clientWidth), true);
    await screenshot(page, 'ai-chat-360');
    await sheet.locator('.ptabs .pt', { hasText: '새 질문' }).click();
    await sheet.locator('.pp').first().waitFor();
    assert.equal(await sheet.evaluate((el) => el.scrollWidth <= el.clientWidth && el.querySelector('.cards').scrollWidth <= el.clientWidth), true);
    await screenshot(page, 'ai-chat-360-picker');
    assert.deepEqual(page.errors, []);
  });
});
