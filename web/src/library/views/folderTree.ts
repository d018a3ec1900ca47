// Rows of the folder chooser: the folder tree as far as it is expanded, or a flat filtered list.
import type { FolderNode, LibraryNode } from '../format';
import { modalOwnsKey, type KeyPress } from '../../shell/focusKeys';

export interface TreeRow {
  folder: FolderNode;
  depth: number;
  hasSub: boolean;
}

export interface MatchRow {
  folder: FolderNode;
  path: string;
}

const subFolders = (f: { children: LibraryNode[] }): FolderNode[] =>
  f.children.filter((n): n is FolderNode => n.kind === 'folder');

export function treeRows(nodes: readonly LibraryNode[], expanded: ReadonlySet<string>): TreeRow[] {
  const out: TreeRow[] = [];
  const walk = (list: readonly LibraryNode[], depth: number) => {
    for (const n of list) {
      if (n.kind !== 'folder') continue;
      const subs = subFolders(n);
      out.push({ folder: n, depth, hasSub: subs.length > 0 });
      if (subs.length && expanded.has(n.id)) walk(subs, depth + 1);
    }
  };
  walk(nodes, 0);
  return out;
}

/** Every folder whose name contains the filter (case-insensitive), in tree order, with its path. */
export function matchRows(nodes: readonly LibraryNode[], filter: string): MatchRow[] {
  const needle = filter.trim().toLocaleLowerCase();
  const out: MatchRow[] = [];
  const walk = (list: readonly LibraryNode[], path: string[]) => {
    for (const n of list) {
      if (n.kind !== 'folder') continue;
      if (n.name.toLocaleLowerCase().includes(needle)) out.push({ folder: n, path: path.join(' / ') });
      walk(n.children, [...path, n.name]);
    }
  };
  if (needle) walk(nodes, []);
  return out;
}

/** Folders shown expanded when the chooser opens: those the library marks as not collapsed. */
export function initiallyExpanded(collapsed: Record<string, boolean>): Set<string> {
  return new Set(Object.keys(collapsed).filter((id) => collapsed[id] === false));
}

export type PickerKeyAction = 'escape' | 'choose' | 'filter' | null;

/** The folder dialog's action for a key press; a control inside it that handles the key keeps it. */
export function pickerKeyAction(
  e: KeyPress & { target: EventTarget | null; isComposing?: boolean; code?: string },
  panel: Element | null,
): PickerKeyAction {
  if (e.key === 'Escape') return 'escape';
  if ((e.ctrlKey || e.metaKey) && e.code === 'KeyF') return 'filter';
  if (e.key === 'Enter' && !e.isComposing && modalOwnsKey(e, panel)) return 'choose';
  return null;
}
