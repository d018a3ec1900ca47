// Links that reach the program from outside: pasted into the window, handed over by the native
// side, or by a shell's share bridge. Each one ends in the link menu, a search, or a toast.
import { commandApi, inApp, onNativeEvent, openExternal } from '../../shell/commandApi';
import { layoutState, type MenuItem } from '../../shell/layout.svelte';
import { newId, playlistUrl, thumbnailUrl, watchUrl } from '../../shell/text';
import { flattenItems } from '../tree';
import type { ItemNode } from '../format';
import { folderPicker, libraryStore } from '../libraryStore.svelte';
import { libraryNavigator } from '../navigator.svelte';
import { classifyLink, type LinkTarget } from './links';
import { loadTracks, playNext, playPlaylist, type QueueTrack } from './playback';
import { searchStore } from './searchStore.svelte';

type MediaTarget = Exclude<LinkTarget, { kind: 'text' }>;

interface IntentsBridge {
  take(): string;
}

declare global {
  interface Window {
    KvlIntents?: IntentsBridge;
    __kvlIntentsReady?: () => void;
  }
}

/** Pastes into fields are the user's typing, never a handed-over link. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/** The first library item in tree order for a link. */
export function libraryItemFor(nodes: Parameters<typeof flattenItems>[0], target: MediaTarget): ItemNode | undefined {
  for (const { node } of flattenItems(nodes)) {
    if (target.kind === 'playlist' ? node.kind === 'playlist' && node.listId === target.listId : node.kind === 'clip' && node.videoId === target.videoId) {
      return node;
    }
  }
  return undefined;
}

function openNowPlaying(): void {
  if (!layoutState.npCol) layoutState.npOpen = true;
}

class LinkIntake {
  /** The name of the link in the open link menu. */
  title = $state('');
  started = false;
  private early: string[] = [];
  private menuSeq = 0;

  start(): void {
    if (this.started) return;
    this.started = true;
    window.__kvlIntentsReady = () => {
      const intents = window.KvlIntents;
      if (!intents) return;
      let list: unknown = [];
      try {
        list = JSON.parse(intents.take());
      } catch {
        list = [];
      }
      if (Array.isArray(list)) for (const value of list) this.receive(String(value));
    };
    window.__kvlIntentsReady();
    document.addEventListener('paste', (event) => {
      if (isTextEntry(event.target)) return;
      const text = event.clipboardData?.getData('text/plain') ?? '';
      const target = classifyLink(text);
      if (!target || target.kind === 'text') return;
      event.preventDefault();
      this.receive(text);
    });
    if (inApp) {
      const takeOpened = async () => {
        let texts: unknown = [];
        try {
          texts = await commandApi.takeOpened();
        } catch {
          texts = [];
        }
        if (Array.isArray(texts)) for (const t of texts) if (typeof t === 'string') this.receive(t);
      };
      onNativeEvent('opened-urls', () => void takeOpened());
      void takeOpened();
    }
    const early = this.early;
    this.early = [];
    for (const text of early) this.receive(text);
  }

  receive(text: string): void {
    if (!this.started) {
      this.early.push(text);
      return;
    }
    const target = classifyLink(text);
    if (!target) {
      layoutState.toast('받은 내용에서 유튜브 링크를 찾지 못했습니다');
      return;
    }
    if (target.kind === 'text') {
      searchStore.q = target.query;
      layoutState.openSearch(false);
      void searchStore.run();
      layoutState.toast(`「${target.query}」 찾는 중`);
      return;
    }
    this.linkMenu(target);
  }

  private linkMenu(target: MediaTarget): void {
    const seq = ++this.menuSeq;
    const item = libraryItemFor(libraryStore.nodes, target);
    this.title = item?.name ?? '';
    if (!item) {
      const ask =
        target.kind === 'playlist'
          ? commandApi.ytPlaylistItems(target.listId, '').then((page) => page.title ?? '')
          : commandApi.ytVideoMeta(target.videoId).then((meta) => meta.title);
      ask.then(
        (title) => {
          if (seq === this.menuSeq && this.title === '' && title) this.title = title;
        },
        () => {},
      );
    }
    const name = () => this.title || (target.kind === 'playlist' ? '재생목록' : '영상');
    const track = (): QueueTrack => ({
      key: newId(),
      videoId: target.kind === 'video' ? target.videoId : '',
      title: name(),
      channel: item?.author ?? '',
      thumb: target.kind === 'video' ? thumbnailUrl(target.videoId) : '',
      src: { kind: 'clip', name: name(), ...(item ? { libId: item.id } : {}) },
    });
    const playList = async (listId: string, listName: string) => {
      try {
        await playPlaylist(listId, listName);
        openNowPlaying();
      } catch (e) {
        layoutState.error(e, '재생 실패');
      }
    };
    const items = (): MenuItem[] => {
      const rows: MenuItem[] = [{ kind: 'head', label: name() }];
      if (target.kind === 'video') {
        rows.push(
          {
            label: '지금 재생',
            icon: 'play',
            run: () => {
              loadTracks([track()], 0, { title: name() });
              openNowPlaying();
            },
          },
          {
            label: '다음에 재생',
            icon: 'queueNext',
            run: () => {
              playNext(track());
              layoutState.toast('다음에 재생합니다');
            },
          },
        );
        if (target.listId) rows.push({ label: '재생목록 전체 재생', icon: 'list', run: () => void playList(target.listId, '') });
      } else {
        rows.push({ label: '지금 재생', icon: 'play', run: () => void playList(target.listId, name()) });
      }
      if (item) {
        const path = libraryStore.locate(item.id);
        rows.push({
          label: `라이브러리에 있음 — ${path.length ? path.join(' › ') : '최상위'}`,
          icon: 'folder',
          run: () => libraryNavigator.go(libraryStore.parentOf(item.id)),
        });
      } else {
        rows.push({ label: '라이브러리에 저장…', icon: 'folderPlus', run: () => void this.saveLink(target) });
      }
      rows.push({ label: '유튜브에서 열기', icon: 'external', run: () => void openExternal(target.url) });
      return rows;
    };
    layoutState.contextMenu(null, items, '받은 링크');
  }

  private async saveLink(target: MediaTarget): Promise<void> {
    // Let the menu close before the picker opens.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const chosen = await folderPicker('저장할 폴더');
    if (!chosen) return;
    const folder = chosen === '@all' ? null : chosen;
    const url = target.kind === 'playlist' ? playlistUrl(target.listId) : watchUrl(target.videoId);
    const added = libraryStore.addLinks(folder, url);
    if (added.length > 0) layoutState.toast('라이브러리에 저장했습니다', 'ok');
    else layoutState.toast('이미 그 폴더에 있습니다');
  }
}

export const linkIntake = new LinkIntake();
