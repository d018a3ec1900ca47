// Pure rules of the now-playing page: its tabs and the seven slots that show them, pane count
// and split, the video height grip, swipes between tabs, and the stage's statistics line.
import { formatCompactCount } from '../shell/text';

export type TabId = 'lyrics' | 'ai' | 'comments' | 'facts' | 'queue' | 'info';
export type Variant = 'col' | 'sheet' | 'side' | 'mid';
export type SlotNo = 1 | 2 | 3 | 4 | 5 | 6 | 7;

export interface TabDef {
  id: TabId;
  label: string;
  icon: string;
}

export const TABS: readonly TabDef[] = [
  { id: 'lyrics', label: '가사', icon: 'lyrics' },
  { id: 'ai', label: 'AI', icon: 'sparkle' },
  { id: 'comments', label: '댓글', icon: 'comment' },
  { id: 'facts', label: '팩트', icon: 'bulb' },
  { id: 'queue', label: '대기열', icon: 'queue' },
  { id: 'info', label: '정보', icon: 'info' },
];

const TAB_IDS: readonly TabId[] = TABS.map((t) => t.id);
export const READING_TABS: readonly TabId[] = ['lyrics', 'ai', 'comments', 'facts'];
export const FALLBACK: readonly TabId[] = ['ai', 'lyrics', 'comments', 'facts'];

export const SLOT_KEYS = {
  1: 'npTab',
  2: 'npTab2',
  3: 'npTab3',
  4: 'midTab',
  5: 'npTabLow',
  6: 'midTabLow',
  7: 'sideTab',
} as const satisfies Record<SlotNo, string>;

export type SlotKey = (typeof SLOT_KEYS)[SlotNo];
export type SlotValues = Record<SlotKey, string>;
const ALL_SLOTS: readonly SlotNo[] = [1, 2, 3, 4, 5, 6, 7];

export const isTab = (v: unknown): v is TabId => typeof v === 'string' && (TAB_IDS as readonly string[]).includes(v);
export const isReading = (v: unknown): boolean => typeof v === 'string' && (READING_TABS as readonly string[]).includes(v);
export const tabDef = (id: TabId): TabDef => TABS.find((t) => t.id === id)!;

/** The part of the frame the slots depend on. */
export interface SlotFrame {
  expanded: boolean;
  npCol: boolean;
  hideMid: boolean;
  hideSide: boolean;
  vidCol: 'np' | 'mid';
  vidPos: 'top' | 'mid' | 'bottom';
  npPanes: number;
  values: SlotValues;
}

const midShown = (f: SlotFrame) => f.expanded && !f.hideMid;

/** Slots an instance of the page shows; `panes` is that instance's own pane count. */
export function ownSlots(variant: Variant, panes: number, f: SlotFrame): SlotNo[] {
  if (variant === 'side') return f.expanded && !f.hideSide && isTab(f.values.sideTab) ? [7] : [];
  if (variant === 'mid') {
    if (!midShown(f)) return [];
    const out: SlotNo[] = [];
    if (isTab(f.values.midTab)) out.push(4);
    if (f.vidCol === 'mid' && f.vidPos === 'mid') out.push(6);
    return out;
  }
  const out = ([1, 2, 3] as SlotNo[]).slice(0, Math.max(1, Math.min(3, panes)));
  if (variant === 'col' && f.npCol && f.vidCol === 'np' && f.vidPos === 'mid') out.push(5);
  return out;
}

/** Slots visible over every instance; the sheet counts only its own. */
export function visibleSlots(variant: Variant, panes: number, f: SlotFrame): SlotNo[] {
  if (variant === 'sheet') return ownSlots('sheet', panes, f);
  const out = new Set<SlotNo>();
  if (f.npCol) for (const n of ownSlots('col', f.npPanes, f)) out.add(n);
  for (const n of ownSlots('mid', 0, f)) out.add(n);
  for (const n of ownSlots('side', 0, f)) out.add(n);
  return ALL_SLOTS.filter((n) => out.has(n));
}

/** The tab each slot shows: visible slots first, so two visible slots never show the same tab. */
export function resolveSlots(values: SlotValues, visible: readonly SlotNo[]): Record<SlotNo, TabId> {
  const taken = new Set<TabId>();
  const out = {} as Record<SlotNo, TabId>;
  const seen = new Set(visible);
  const order = [...visible, ...ALL_SLOTS.filter((n) => !seen.has(n))];
  for (const n of order) {
    const want = values[SLOT_KEYS[n]];
    const tab =
      isTab(want) && !taken.has(want)
        ? want
        : (FALLBACK.find((t) => !taken.has(t)) ?? TAB_IDS.find((t) => !taken.has(t)) ?? 'lyrics');
    out[n] = tab;
    if (seen.has(n)) taken.add(tab);
  }
  return out;
}

/** Settings changes of choosing `tab` in `slot`: any other visible slot showing it takes the old one. */
export function chooseTab(slot: SlotNo, tab: TabId, resolved: Record<SlotNo, TabId>, visible: readonly SlotNo[]): Partial<SlotValues> {
  const patch: Partial<SlotValues> = {};
  const old = resolved[slot];
  for (const n of visible) if (n !== slot && resolved[n] === tab) patch[SLOT_KEYS[n]] = old;
  patch[SLOT_KEYS[slot]] = tab;
  return patch;
}

/** Settings changes of placing `tab` in the middle (4) or left (7) column. */
export function placeTab(
  slot: 4 | 7,
  tab: TabId,
  values: SlotValues,
  resolved: Record<SlotNo, TabId>,
  visible: readonly SlotNo[],
): Partial<SlotValues> {
  const patch: Partial<SlotValues> = { [SLOT_KEYS[slot]]: tab };
  const old = values[SLOT_KEYS[slot]];
  const shown = new Set(visible.filter((n) => n !== slot).map((n) => resolved[n]));
  for (const n of visible) {
    if (n === slot || resolved[n] !== tab) continue;
    patch[SLOT_KEYS[n]] = isTab(old) ? old : (FALLBACK.find((t) => t !== tab && !shown.has(t)) ?? 'info');
  }
  return patch;
}

/** Deck width from which a second pane may be asked for. */
export const SPLIT_MIN_PX = 640;
export const PANE_PX = 320;

export function paneCount(deckWidth: number, npSplit: boolean, middleHidden: boolean): number {
  const wanted = 1 + (npSplit ? 1 : 0) + (middleHidden ? 1 : 0);
  return Math.max(1, Math.min(wanted, Math.floor(deckWidth / PANE_PX)));
}

/** A measured deck too narrow for the split it asks for drops the split. */
export function splitTooNarrow(deckWidth: number, npSplit: boolean, middleHidden: boolean): boolean {
  return deckWidth > 0 && npSplit && Math.floor(deckWidth / PANE_PX) < 2 + (middleHidden ? 1 : 0);
}

// Video height grip.

export const GRIP_MOVE_PX = 4;
export const DOUBLE_TAP_MS = 350;

const round3 = (v: number) => Math.round(v * 1000) / 1000;

/** Where a dragged fraction settles. */
export function snapFraction(f: number): number {
  const v = Math.min(1, Math.max(0, f));
  if (v < 0.18) return 0;
  if (Math.abs(v - 0.5) <= 0.06) return 0.5;
  if (v > 0.94) return 1;
  return round3(v);
}

/** A double tap: below 1 goes to 1 and is remembered; at 1 the remembered one returns. */
export function toggleFraction(current: number, remembered: number | null): { frac: number; remembered: number | null } {
  if (current < 1) return { frac: 1, remembered: current };
  const back = remembered !== null && remembered > 0 && remembered < 1 ? remembered : 0.5;
  return { frac: back, remembered };
}

/** The npVideoH entry of an instance: the wide sheet keeps its own. */
export function heightKey(variant: Variant, wideSheet: boolean): string {
  if (variant === 'sheet' && wideSheet) return 'wide';
  return variant === 'col' ? 'column' : variant;
}

export function storedFraction(map: Record<string, number> | undefined, key: string): number {
  const v = map?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

// Swipes.

export const SWIPE_MIN_PX = 70;

/** The tab a swipe leads to from `current`, or null (short, too steep, blocked, or past an end). */
export function swipeTab(current: TabId, dx: number, dy: number, blocked: boolean): TabId | null {
  if (blocked || Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dy) > 0.6 * Math.abs(dx)) return null;
  const i = TAB_IDS.indexOf(current) + (dx < 0 ? 1 : -1);
  return i >= 0 && i < TAB_IDS.length ? TAB_IDS[i] : null;
}

/** Touches that begin in these keep their own horizontal movement. */
export const NO_SWIPE_SELECTOR = '.chips, .noswipe, table, pre';

// Stage texts.

/** "2019-04-01" or "2019년 4월" gives "2019년"; other texts stay as they are. */
export function publishedText(published: string): string {
  const m = /^(\d{4})\D/.exec(published);
  return m ? `${m[1]}년` : published;
}

type StatsMeta = { views?: string; likes?: string; published?: string } | null;

/** The statistics after the artist line one by one (each kept on one line), or none without
 *  views and likes. */
export function statsParts(meta: StatsMeta): string[] {
  if (!meta || (!meta.views && !meta.likes)) return [];
  const parts: string[] = [];
  const views = meta.views ? formatCompactCount(meta.views) : '';
  const likes = meta.likes ? formatCompactCount(meta.likes) : '';
  if (views) parts.push(`조회 ${views}`);
  if (likes) parts.push(`👍 ${likes}`);
  if (meta.published) parts.push(publishedText(meta.published));
  return parts;
}

/** The statistics after the artist line, or "" without views and likes. */
export function statsLine(meta: StatsMeta): string {
  const parts = statsParts(meta);
  return parts.length ? `· ${parts.join(' · ')}` : '';
}

/** Entries after the current one, shown on the queue tab. */
export function queueBadge(orderLength: number, pos: number): string {
  const after = pos >= 0 ? orderLength - pos - 1 : 0;
  return after > 0 ? String(after) : '';
}

export const VIEW_MODE_NAMES = { both: '원문과 번역 함께', trans: '번역만', orig: '원문만' } as const;
export const VIEW_MODE_SHORT = { both: '병기', trans: '번역', orig: '원문' } as const;
export type ViewModeId = keyof typeof VIEW_MODE_NAMES;
export const nextViewMode = (m: ViewModeId): ViewModeId => (m === 'both' ? 'trans' : m === 'trans' ? 'orig' : 'both');

export function viewModeTitle(kind: 'lyrics' | 'other', mode: ViewModeId): string {
  const what = kind === 'lyrics' ? '가사' : 'AI·댓글·팩트';
  return `${what} 보기: ${VIEW_MODE_NAMES[mode]} (누르면 ${VIEW_MODE_SHORT[nextViewMode(mode)]})`;
}
