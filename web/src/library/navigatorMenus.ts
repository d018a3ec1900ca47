// The library page's menus: an item's, a folder's, the page's "more" menu and the backups.
import { copyText, openExternal } from '../shell/commandApi';
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { LINK_FAILED } from '../shell/text';
import { playerStore } from '../player/playerStore.svelte';
import type { FolderNode, LibraryNode } from './format';
import { exportFile, fileActions, importFile, importPaste } from './libraryFiles';
import { asFolder, libraryStore, localStamp, type LibrarySnapshot } from './libraryStore.svelte';
import { searchStore } from './search/searchStore.svelte';
import { flattenItems, isStarred, safeItemUrl } from './tree';
import { syncBadge } from './syncBadge.svelte';

/** What the menus ask of the library page. */
export interface LibraryActions {
  readonly sel: string | null;
  play(node: LibraryNode, shuffle?: boolean, deep?: boolean): Promise<void>;
  enqueue(node: LibraryNode): Promise<void>;
  startSelect(id?: string): void;
  openItem(node: LibraryNode): void;
  rename(node: LibraryNode): Promise<void>;
  editUrl(node: LibraryNode): Promise<void>;
  moveTo(node: LibraryNode, copy?: boolean): Promise<void>;
  remove(node: LibraryNode): Promise<void>;
  newFolder(parent: string | null): Promise<void>;
  addLinks(folder: string | null): Promise<void>;
  restore(snap: LibrarySnapshot): void;
}

/** Runs the sync controller's manual pass; installed by the sync feature. */
let syncRunner: (() => void) | null = null;
export function setSyncRunner(run: (() => void) | null): void {
  syncRunner = run;
}

export function itemMenu(nav: LibraryActions, event: MouseEvent | null, node: LibraryNode): void {
  if (node.kind === 'folder') return folderMenu(nav, event, node);
  const playlist = node.kind === 'playlist';
  const items: MenuItem[] = [
    { label: '재생', icon: 'play', run: () => void nav.play(node) },
    { label: '여러 개 선택', icon: 'check', hint: '⌘ 클릭 · Shift 범위', run: () => nav.startSelect(node.id) },
  ];
  if (playlist) {
    items.push(
      { label: '셔플 재생', icon: 'shuffle', run: () => void nav.play(node, true) },
      { label: '영상 목록 보기', icon: 'list', run: () => nav.openItem(node) },
    );
  }
  items.push(
    { label: playlist ? '대기열 끝에 추가' : '다음에 재생', icon: 'queueNext', run: () => void nav.enqueue(node) },
    { sep: true },
    {
      label: isStarred(node) ? '즐겨찾기 해제' : '즐겨찾기',
      icon: isStarred(node) ? 'starFill' : 'star',
      run: () => libraryStore.toggleFav(node.id),
    },
    { label: '이름 변경', icon: 'edit', run: () => void nav.rename(node) },
    { label: 'URL 수정', icon: 'link', run: () => void nav.editUrl(node) },
    { label: '다른 폴더로 옮기기…', icon: 'folder', run: () => void nav.moveTo(node) },
    { label: '다른 폴더에 복사…', icon: 'copy', run: () => void nav.moveTo(node, true) },
    { label: '제목·정보 새로 고침', icon: 'refresh', run: () => void libraryStore.enrich(node.id) },
    { sep: true },
    {
      label: '링크 복사',
      icon: 'link',
      run: () =>
        void copyText(safeItemUrl(node)).then(
          () => layoutState.toast('링크를 복사했습니다'),
          (e: unknown) => layoutState.error(e),
        ),
    },
    {
      label: 'YouTube에서 열기',
      icon: 'external',
      run: () => void openExternal(safeItemUrl(node)).catch((e: unknown) => layoutState.error(e, LINK_FAILED)),
    },
    { label: '삭제', icon: 'trash', danger: true, run: () => void nav.remove(node) },
  );
  layoutState.contextMenu(event, items, node.name);
}

export function folderMenu(nav: LibraryActions, event: MouseEvent | null, folder: FolderNode | null | undefined): void {
  const f = folder ?? null;
  const id = f?.id ?? null;
  const key = id ?? '';
  const items = (): MenuItem[] => {
    const list: MenuItem[] = [
      {
        kind: 'seg',
        label: '항목 순서',
        options: [
          { value: 'manual', label: '추가순' },
          { value: 'name', label: '이름순' },
          { value: 'views', label: '조회수순' },
        ],
        value: libraryStore.sortModeOf(id),
        pick: (v) => {
          libraryStore.setSortMode(id, String(v));
          if (v === 'views') void libraryStore.loadMeta(flattenItems(libraryStore.childrenOf(id)));
        },
      },
      {
        kind: 'toggle',
        label: '거꾸로 (역순)',
        icon: 'sort',
        on: settingsStore.s.libSortRev[key] === true,
        run: () => {
          const s = settingsStore.s;
          s.libSortRev = { ...s.libSortRev, [key]: !(s.libSortRev[key] === true) };
        },
      },
      { sep: true },
    ];
    if (f) {
      list.push(
        { label: '유튜브에서 받아오기', icon: 'search', hint: '폴더 이름으로 검색', run: () => searchStore.openFrom(f.id) },
        { label: '순서대로 재생', icon: 'play', hint: '하위 포함', run: () => void nav.play(f) },
        { label: '랜덤 재생', icon: 'shuffle', hint: '하위 포함', run: () => void nav.play(f, true) },
        { label: '이 폴더만 재생', icon: 'play', run: () => void nav.play(f, false, false) },
        { sep: true },
      );
    } else {
      const all = (shuffle: boolean) => () =>
        void playerStore.playItems(flattenItems(libraryStore.nodes), '전체', shuffle).catch((e: unknown) => layoutState.error(e));
      list.push(
        { label: '전체 순서대로 재생', icon: 'play', run: all(false) },
        { label: '전체 랜덤 재생', icon: 'shuffle', run: all(true) },
        { sep: true },
      );
    }
    list.push(
      { label: '새 하위 폴더', icon: 'folderPlus', run: () => void nav.newFolder(id) },
      { label: '링크 추가', icon: 'link', run: () => void nav.addLinks(id) },
    );
    if (f) {
      list.push(
        { sep: true },
        { label: '이름 바꾸기', icon: 'edit', run: () => void nav.rename(f) },
        { label: '다른 폴더로 옮기기', icon: 'folder', run: () => void nav.moveTo(f) },
        {
          label: '내보내기 (클립보드)',
          icon: 'upload',
          run: () =>
            void copyText(libraryStore.exportText(f.id)).then(
              () => layoutState.toast('클립보드에 복사했어요'),
              (e: unknown) => layoutState.error(e),
            ),
        },
        { label: '삭제', icon: 'trash', danger: true, run: () => void nav.remove(f) },
      );
    }
    return list;
  };
  layoutState.contextMenu(event, items, f?.name ?? '라이브러리');
}

export function moreMenu(nav: LibraryActions, event: MouseEvent | null): void {
  const t = asFolder(nav.sel);
  const folder = libraryStore.findFolder(t);
  const s = settingsStore.s;
  const synced = !!s.tavroRoot || syncBadge.source?.hubOn === true;
  const items: MenuItem[] = [
    { label: '링크 추가…', icon: 'link', run: () => void nav.addLinks(t) },
    { label: '새 폴더', icon: 'folderPlus', run: () => void nav.newFolder(t) },
    {
      label: folder ? `유튜브에서 받아오기 — 「${folder.name}」` : '유튜브에서 찾아 저장',
      icon: 'search',
      run: () => searchStore.openFrom(t),
    },
    { sep: true },
    {
      label: synced ? '지금 동기화' : '동기화 설정…',
      icon: 'sync',
      run: () => {
        if (synced && syncRunner) syncRunner();
        else layoutState.tab = 'settings';
      },
    },
    {
      label: '백업 만들기',
      icon: 'download',
      run: () => {
        libraryStore.snapshot(`수동 백업 ${localStamp()}`);
        layoutState.toast('백업했습니다');
      },
    },
    {
      label: `백업에서 되돌리기 (${libraryStore.snapshots.length})`,
      icon: 'clock',
      disabled: libraryStore.snapshots.length === 0,
      run: () => snapshotsMenu(nav),
    },
    { label: '가져오기 (jsonl/json 붙여넣기)…', icon: 'download', run: () => void importPaste(t) },
  ];
  if (fileActions()) {
    items.push(
      { label: '가져오기 (파일)…', icon: 'folder', run: () => void importFile(t) },
      { label: '내보내기 (파일)…', icon: 'upload', run: () => void exportFile(nav.sel) },
    );
  }
  items.push({
    label: '전체 내보내기 (클립보드)',
    icon: 'copy',
    run: () =>
      void copyText(libraryStore.exportText(null)).then(
        () => layoutState.toast('라이브러리 jsonl 을 클립보드에 복사했습니다'),
        (e: unknown) => layoutState.error(e),
      ),
  });
  layoutState.contextMenu(event, items, '라이브러리');
}

export function snapshotsMenu(nav: LibraryActions): void {
  const items: MenuItem[] = libraryStore.snapshots.map((snap) => ({
    label: snap.name,
    icon: 'clock',
    run: async () => {
      const ok = await layoutState.confirm(
        '이 백업으로 되돌릴까요?',
        `${snap.name}\n지금 상태는 「복원 전」 백업으로 남습니다.`,
        '되돌리기',
      );
      if (ok) nav.restore(snap);
    },
  }));
  layoutState.contextMenu(null, items, '백업 — 되돌릴 시점');
}
