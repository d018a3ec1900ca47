// Box checks of the layout browser tests, and a first-start page for each check.
//
//   const env = await layoutEnv();                          // browser, fake YouTube, data folders
//   const page = await freshApp(env, 360, 640, { theme: 'dark' });
//   assertWhole(await buttonBoxes(page, 'main button'), 'where');
//   assert.deepEqual(await viewFaults(page, 'main'), []);
//   await env.close();
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp } from './browser.mjs';
import { startNotFoundService } from './fake-service.mjs';
import { startHarness } from './harness.mjs';


export const SIZES = [
  { name: 'phone', width: 360, height: 640 },
  { name: 'window', width: 1000, height: 760 },
  { name: 'desktop', width: 1320, height: 860 },
];
export const THEMES = ['light', 'dark'];

/** The system's light or dark mode, which the default theme setting follows live. */
export async function useTheme(page, theme) {
  await page.emulateMedia({ colorScheme: theme });
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}

export async function layoutEnv() {
  const env = { youtube: await startNotFoundService(), browser: await launchBrowser(), dataDirs: [], harnesses: [] };
  // A check that fails before closing its page still leaves no harness running.
  env.close = async () => {
    await env.browser.close();
    for (const harness of env.harnesses) await harness.stop();
    env.youtube.close();
    for (const dir of env.dataDirs) await rm(dir, { recursive: true, force: true });
  };
  return env;
}

// Each check starts as a first start: the page reopens the last place, which would carry over.
export async function freshApp(env, width, height, { theme = 'light', files = {}, endpoints = {} } = {}) {
  const data = await mkdtemp(join(tmpdir(), 'kvl-e2e-layout-'));
  env.dataDirs.push(data);
  for (const [name, text] of Object.entries(files)) await writeFile(join(data, name), text);
  const harness = await startHarness({ data, endpoints: { youtube: env.youtube.url, ...endpoints } });
  env.harnesses.push(harness);
  const page = await openApp(env.browser, harness.url);
  await useTheme(page, theme);
  await page.setViewportSize({ width, height });
  const close = page.close.bind(page);
  page.close = async () => {
    await close();
    await harness.stop();
  };
  return page;
}

// For every button matched: its box against the viewport and its row (the parent box), and how
// many lines its label takes.
export function buttonBoxes(page, selector) {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)].map((button) => {
      const box = button.getBoundingClientRect();
      const row = button.parentElement.getBoundingClientRect();
      const tops = new Set();
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
      }
      const label = button.textContent.trim() || button.getAttribute('aria-label');
      return { label, left: box.left, right: box.right, rowLeft: row.left, rowRight: row.right, lines: tops.size, vw: innerWidth };
    });
  }, selector);
}

export function assertWhole(boxes, where) {
  for (const b of boxes) {
    // Half a pixel of rounding either way.
    assert.ok(b.left >= -0.5 && b.right <= b.vw + 0.5, `${where}: ${b.label} at ${b.left}..${b.right} in ${b.vw} px`);
    assert.ok(b.left >= b.rowLeft - 0.5 && b.right <= b.rowRight + 0.5, `${where}: ${b.label} at ${b.left}..${b.right} outside its row ${b.rowLeft}..${b.rowRight}`);
    assert.ok(b.lines <= 1, `${where}: ${b.label} is broken over ${b.lines} lines`);
  }
}

// The boxes of an open menu or sheet's title and entries, once its entrance has ended.
export async function settledPanel(page) {
  const panel = page.getByRole('menu');
  await panel.waitFor();
  await panel.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return panel.evaluate((el) =>
    [...el.querySelectorAll('.title, [role="menuitem"]')].map((r) => {
      const b = r.getBoundingClientRect();
      return { text: r.textContent.trim(), left: b.left, right: b.right, top: b.top, bottom: b.bottom };
    }),
  );
}

// What in a view breaks at a narrow width or a large text: a button outside the window or its row,
// a word broken over two lines (a long unbroken token such as a link may wrap anywhere), or any box
// running past the window's right edge where nothing scrolls or clips it.
export function viewFaults(page, selector) {
  return page.evaluate((sel) => {
    const faults = [];
    const vw = innerWidth;
    const roots = [...document.querySelectorAll(sel)];
    const clipped = (el) => {
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(a).overflowX) && a.scrollWidth > a.clientWidth) return true;
      }
      return false;
    };
    for (const root of roots) {
      for (const el of root.querySelectorAll('*')) {
        const b = el.getBoundingClientRect();
        if (b.width === 0 || b.height === 0) continue;
        const name = (el.textContent.trim() || el.getAttribute('aria-label') || el.tagName).slice(0, 40);
        if (b.right > vw + 0.5 && !clipped(el)) faults.push(`${name}: ends at ${Math.round(b.right)} in ${vw} px`);
        if (el.tagName === 'BUTTON') {
          const row = el.parentElement.getBoundingClientRect();
          if (b.width > row.width + 0.5) faults.push(`${name}: button ${Math.round(b.width)} px wider than its row ${Math.round(row.width)} px`);
        }
      }
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        // A word is a run of letters and digits: a line may still break at a bracket or a slash.
        for (const m of n.textContent.matchAll(/[\p{L}\p{N}]+/gu)) {
          const word = m[0];
          if ([...word].length < 2 || (word.length > 24 && !/[\uac00-\ud7a3]/.test(word))) continue;
          const range = document.createRange();
          range.setStart(n, m.index);
          range.setEnd(n, m.index + word.length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) faults.push(`"${word}" is broken over ${tops.size} lines`);
        }
      }
    }
    return faults;
  }, selector);
}

export const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

export async function newFolder(page, name) {
  await page.locator('main .page').getByRole('button', { name: '추가', exact: true }).click();
  await page.getByRole('menuitem', { name: '새 폴더' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('input').fill(name);
  await dialog.locator('.btn.primary').click();
  await dialog.waitFor({ state: 'detached' });
}

// What in a bar of zones lets a click miss: two zones overlapping, a control outside its zone or
// the window, or a control whose middle another element covers.
export function zoneFaults(page, zoneSelectors) {
  return page.evaluate((sels) => {
    const faults = [];
    const vw = innerWidth;
    const zones = sels.map((sel) => ({ sel, el: document.querySelector(sel) }));
    const boxes = zones.map(({ sel, el }) => ({ sel, el, b: el?.getBoundingClientRect() }));
    for (const { sel, b } of boxes) if (!b || b.width === 0) faults.push(`${sel}: not drawn`);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, c] = [boxes[i].b, boxes[j].b];
        if (a && c && a.left < c.right - 0.5 && c.left < a.right - 0.5) faults.push(`${boxes[i].sel} and ${boxes[j].sel} overlap (${Math.round(a.left)}..${Math.round(a.right)}, ${Math.round(c.left)}..${Math.round(c.right)})`);
      }
    }
    for (const { sel, el, b } of boxes) {
      if (!el) continue;
      for (const control of el.querySelectorAll('button, input, [role="button"]')) {
        const r = control.getBoundingClientRect();
        if (r.width === 0 || getComputedStyle(control).visibility === 'hidden') continue;
        const name = control.getAttribute('aria-label') || control.textContent.trim() || control.tagName;
        if (r.left < b.left - 0.5 || r.right > b.right + 0.5) faults.push(`${name}: ${Math.round(r.left)}..${Math.round(r.right)} outside ${sel} ${Math.round(b.left)}..${Math.round(b.right)}`);
        if (r.left < -0.5 || r.right > vw + 0.5) faults.push(`${name}: outside the window`);
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !(control === hit || control.contains(hit))) {
          const over = hit?.closest('button, input, [role="button"]') ?? hit;
          faults.push(`${name}: its middle is covered by ${over?.getAttribute('aria-label') || over?.textContent.trim() || over?.tagName}`);
        }
      }
    }
    return faults;
  }, zoneSelectors);
}
