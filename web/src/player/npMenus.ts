// The now-playing page's more menu.
import { appInfo, layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { copyText, openExternal } from '../shell/commandApi';
import { percent } from '../shell/scale';
import { watchUrl } from '../shell/text';
import { translationColours } from '../shell/colours';
import { libraryStore } from '../library/libraryStore.svelte';
import { playerStore } from './playerStore.svelte';
import { treadmill } from './treadmill.svelte';
import { clipOf, saveClipAsked } from './libraryOps';
import type { TabMenu } from './npTabs';
import type { TabId, Variant } from './npLayout';

export interface MoreContext {
  variant: Variant;
  readingVisible: boolean;
  splitAllowed: boolean;
  primary: TabId;
  /** The settings menu of the primary tab, when it has one. */
  tabMenu?: TabMenu;
}

export const VIDEO_PLACES = [
  { col: 'np', pos: 'top', label: '오른쪽 위' },
  { col: 'np', pos: 'mid', label: '오른쪽 가운데' },
  { col: 'np', pos: 'bottom', label: '오른쪽 아래' },
  { col: 'mid', pos: 'top', label: '가운데 위' },
  { col: 'mid', pos: 'mid', label: '가운데 가운데' },
  { col: 'mid', pos: 'bottom', label: '가운데 아래' },
] as const;

/** Puts the video at a place; the column that gets it is shown. */
export function placeVideo(col: 'np' | 'mid', pos: 'top' | 'mid' | 'bottom'): void {
  const s = settingsStore.s;
  if (s.vidAt.col !== col || s.vidAt.pos !== pos) s.vidAt = { col, pos };
  if (col === 'mid' && s.hideMid) s.hideMid = false;
  if (col === 'np' && s.hideNp) {
    s.hideNp = false;
  }
}

const VISUALS = [
  { value: 'video', label: '영상' },
  { value: 'art', label: '앨범아트' },
  { value: 'none', label: '표시 안 함' },
];

async function copyLink(videoId: string): Promise<void> {
  try {
    await copyText(watchUrl(videoId));
    layoutState.toast('링크를 복사했어요', 'ok');
  } catch (e) {
    layoutState.error(e);
  }
}

function libraryItem(): MenuItem[] {
  const track = playerStore.current;
  if (!track) return [];
  const row = clipOf(track.videoId);
  if (row) {
    const where = row.path.length ? row.path.join(' › ') : '맨 위';
    return [
      {
        label: '따로 저장됨 — 라이브러리에서 빼기',
        icon: 'bookmarkFill',
        hint: row.path.at(-1) ?? '맨 위',
        run: async () => {
          const ok = await layoutState.confirm('따로 저장한 이 곡을 라이브러리에서 뺄까요?', `위치: ${where}`);
          if (!ok) return;
          libraryStore.remove(row.node.id);
          layoutState.toast('라이브러리에서 뺐어요', 'ok');
        },
      },
    ];
  }
  return [
    {
      label: '이 곡만 따로 저장…',
      icon: 'bookmark',
      hint: track.src?.kind === 'playlist' && track.src.name ? `「${track.src.name}」에 있음` : undefined,
      run: async () => {
        if (await saveClipAsked('이 곡을 따로 저장할 폴더', track)) layoutState.toast('이 곡을 따로 저장했어요', 'ok');
      },
    },
  ];
}

export function moreMenu(event: MouseEvent | null, ctx: () => MoreContext): void {
  const items = (): MenuItem[] => {
    const s = settingsStore.s;
    const c = ctx();
    const sheet = c.variant === 'sheet';
    const rows: MenuItem[] = [
      {
        kind: 'seg',
        label: '화면',
        options: VISUALS,
        value: s.npVisual,
        pick: (v) => {
          s.npVisual = v as typeof s.npVisual;
          layoutState.videoHidden = v !== 'video';
        },
      },
    ];
    if (appInfo.platform === 'android') {
      rows.push({ kind: 'toggle', label: '모바일 데이터에서는 앨범아트로 (데이터 절약)', on: s.cellArt, run: () => (s.cellArt = !s.cellArt) });
    }
    if (sheet && c.readingVisible) {
      rows.push({
        kind: 'step',
        icon: 'display',
        label: '전체 글자 Zoom Level',
        value: `${percent(s.textScale)}%`,
        minus: () => layoutState.stepTextScale(-1),
        plus: () => layoutState.stepTextScale(1),
      });
    }
    if (sheet) rows.push({ kind: 'toggle', icon: 'run', label: '런닝머신 모드 — 멀리서 보고 크게 누르기', on: treadmill.on, run: () => treadmill.toggle() });
    if (c.readingVisible) {
      const colour = translationColours.find((t) => t.id === s.transColor);
      rows.push({
        label: '번역 글자색',
        icon: 'translate',
        kind: 'nav',
        hint: colour?.label ?? '',
        run: () =>
          layoutState.contextMenu(
            null,
            () => translationColours.map((t) => ({ label: t.label, checked: t.id === s.transColor, run: () => (s.transColor = t.id) })),
            '번역 글자색',
          ),
      });
    }
    if (c.splitAllowed) rows.push({ kind: 'toggle', icon: 'split', label: '화면 나누기 — 탭 하나 더 나란히', on: s.npSplit, run: () => (s.npSplit = !s.npSplit) });
    if (!sheet && layoutState.layout === 'expanded') {
      rows.push({
        label: '영상 위치',
        icon: 'video',
        kind: 'nav',
        run: () =>
          layoutState.contextMenu(
            null,
            () => VIDEO_PLACES.map((p) => ({ label: p.label, checked: s.vidAt.col === p.col && s.vidAt.pos === p.pos, run: () => placeVideo(p.col, p.pos) })),
            '영상 위치',
          ),
      });
    }
    if (sheet && c.readingVisible) {
      rows.push({ kind: 'toggle', icon: 'expand', label: '집중 읽기 — 글만 전체 화면', on: layoutState.focusRead, run: () => (layoutState.focusRead = !layoutState.focusRead) });
    }
    const menu = c.tabMenu;
    if (menu) rows.push({ label: menu.label, icon: 'settings', kind: 'nav', run: () => menu.open(null) });
    rows.push({ sep: true }, ...libraryItem());
    const track = playerStore.current;
    if (track) {
      rows.push(
        { label: '링크 복사', icon: 'copy', run: () => void copyLink(track.videoId) },
        { label: 'YouTube 에서 열기', icon: 'external', run: () => void openExternal(watchUrl(track.videoId)) },
      );
    }
    rows.push({ label: '정지', icon: 'stop', run: () => playerStore.stop() });
    return rows;
  };
  layoutState.contextMenu(event, items, playerStore.current?.title ?? '지금 재생');
}
