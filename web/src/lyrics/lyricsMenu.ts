// The lyrics tab's menus: its settings menu, the choice of source, and the menu of one line.
import { copyText, openExternal } from '../shell/commandApi';
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { needsTranslation } from '../shell/text';
import { readingItems } from '../player/readingMenu';
import { lyricsTranslation, runLyricsTranslation } from './lyricsTranslation.svelte';
import { tabTranslationItems } from '../services/serviceMenus';
import { lyricsStore } from './lyricsStore.svelte';

/** An offset as the menus show it: a sign when positive, one decimal. */
export function offsetText(seconds: number): string {
  return `${seconds > 0 ? '+' : ''}${seconds.toFixed(1)}`;
}

export function sourceItems(): MenuItem[] {
  const store = lyricsStore;
  const shown = store.shown;
  const rows: MenuItem[] = settingsStore.s.lyricsSites.map((site) => {
    const state = store.sites[site];
    const synced = store.hits.some((h) => h.site === site && h.synced.trim() !== '');
    return {
      label: site,
      hint: state === 'loading' ? '찾는 중' : state === 'none' ? '없음' : synced ? '♪ 싱크' : undefined,
      checked: shown?.site === site,
      disabled: state !== 'ok',
      run: () => store.pick(site),
    };
  });
  rows.push({ sep: true }, { label: '다시 찾기', icon: 'refresh', run: () => void store.load(true) });
  const url = shown?.url;
  if (url) rows.push({ label: '가사 페이지 열기', icon: 'external', run: () => void openExternal(url) });
  return rows;
}

export function lyricsSourceMenu(event: MouseEvent | null): void {
  layoutState.contextMenu(event, sourceItems, '가사 출처');
}

export function lyricsItems(): MenuItem[] {
  const store = lyricsStore;
  const s = settingsStore.s;
  const rows: MenuItem[] = [
    {
      label: '가사 출처',
      icon: 'lyrics',
      kind: 'nav',
      hint: store.shown?.site ?? (store.loading ? '찾는 중' : '없음'),
      run: () => lyricsSourceMenu(null),
    },
  ];
  if (needsTranslation(store.text)) {
    rows.push(...tabTranslationItems('lyrics', () => runLyricsTranslation(true)), {
      kind: 'toggle',
      icon: 'translate',
      label: '번역은 하나만',
      on: s.transSingle,
      run: () => (s.transSingle = !s.transSingle),
    });
    const failed = [...lyricsTranslation.failed];
    if (failed.length) {
      rows.push({ label: `실패한 번역 다시 (${failed.length})`, icon: 'refresh', run: () => failed.forEach((id) => lyricsTranslation.retry(id)) });
    }
  }
  if (store.synced) {
    rows.push(
      { kind: 'head', label: '가라오케' },
      { kind: 'toggle', icon: 'lyrics', label: '지금 줄을 같은 높이에', on: s.lyricsFlow, run: () => (s.lyricsFlow = !s.lyricsFlow) },
      {
        kind: 'step',
        icon: 'clock',
        label: '싱크',
        value: `${offsetText(store.offset)}초`,
        minus: () => store.nudge(-0.2),
        plus: () => store.nudge(0.2),
      },
    );
  }
  rows.push({ sep: true }, ...readingItems(false));
  return rows;
}

/** The tab's menu, opened as the tab's settings. */
export function lyricsMenu(event: MouseEvent | null): void {
  layoutState.contextMenu(event, lyricsItems, '가사');
}

function copy(text: string): void {
  copyText(text).then(
    () => layoutState.toast('복사했어요', 'ok'),
    (e: unknown) => layoutState.error(e),
  );
}

export function lineItems(i: number): MenuItem[] {
  const store = lyricsStore;
  const line = store.lines[i] ?? '';
  const rows: MenuItem[] = [];
  if (store.synced) {
    rows.push(
      { label: '이 줄로 이동', icon: 'play', run: () => store.seekTo(i) },
      {
        label: '지금 들리는 줄로 싱크 맞추기',
        icon: 'clock',
        run: () => {
          store.syncTo(i);
          layoutState.toast(`싱크 ${offsetText(store.offset)}s`);
        },
      },
    );
  }
  rows.push(
    { label: '이 줄 복사', icon: 'copy', run: () => copy(line) },
    { label: '가사 전체 복사', icon: 'copy', run: () => copy(store.text) },
  );
  return rows;
}

export function lineMenu(event: MouseEvent | null, i: number): void {
  // By characters, so a title never ends in half of a surrogate pair.
  const title = Array.from(lyricsStore.lines[i] ?? '').slice(0, 60).join('');
  layoutState.contextMenu(event, lineItems(i), title);
}
