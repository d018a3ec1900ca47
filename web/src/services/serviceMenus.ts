// Menus over service lists: the list editor, a tab's translation entries, the colour legend and
// the overview of every AI and translation service in use.
import { defaultAiServices, defaultTranslationServices, translatorCatalog } from './catalog';
import { allLlmServices, serviceHue, serviceLabel, serviceListLabel, serviceTitle, usableServices } from './registry';
import { layoutState, type MenuItem } from '../shell/layout.svelte';
import { settingsStore } from '../shell/settings.svelte';
import { anyOwnList, setTabOwnList, tabHasOwnList, tabLabel, tabServices, translationTabs, type TabId } from './tabs';

const noop = () => {};

/** The rows of the list editor; each change edits `list` in place, then calls `onChange`. */
export function serviceListItems(list: string[], onChange: () => void, aiOnly = false): MenuItem[] {
  const candidates = [...(aiOnly ? [] : translatorCatalog.filter((t) => !t.hidden).map((t) => t.id)), ...allLlmServices()];
  const items: MenuItem[] = [{ kind: 'head', label: '사용 중 — 위가 먼저' }];
  list.forEach((id, i) => {
    items.push({
      kind: 'toggle',
      on: true,
      label: `${i + 1}. ${serviceLabel(id)}`,
      hue: serviceHue(id),
      tip: serviceTitle(id),
      up:
        i > 0
          ? () => {
              const at = list.indexOf(id);
              if (at > 0) [list[at - 1], list[at]] = [list[at], list[at - 1]];
              onChange();
            }
          : undefined,
      run: () => {
        const at = list.indexOf(id);
        if (at >= 0) list.splice(at, 1);
        onChange();
      },
    });
  });
  items.push({ kind: 'head', label: '추가할 수 있는 서비스' });
  for (const id of new Set(candidates)) {
    if (list.includes(id)) continue;
    items.push({
      kind: 'toggle',
      on: false,
      label: serviceLabel(id),
      tip: serviceTitle(id),
      run: () => {
        if (!list.includes(id)) list.push(id);
        onChange();
      },
    });
  }
  return items;
}

export function editServiceList(
  anchor: MouseEvent | null,
  list: string[],
  title: string,
  onChange: () => void = noop,
  aiOnly = false,
): void {
  layoutState.contextMenu(anchor, () => serviceListItems(list, onChange, aiOnly), title);
}

export function serviceColourLegend(list: readonly string[], kind = '번역'): MenuItem[] {
  if (!list.length) return [];
  return [
    { kind: 'head', label: `${kind} 색 — 위가 먼저` },
    ...list.map((id): MenuItem => ({ label: serviceLabel(id), hue: serviceHue(id), tip: serviceTitle(id), small: true })),
  ];
}

/** The translation entries of a tab's settings menu. */
export function tabTranslationItems(tab: TabId, onChange: () => void): MenuItem[] {
  const own = tabHasOwnList(tab);
  const list = tabServices(tab);
  const label = tabLabel(tab);
  return [
    {
      kind: 'nav',
      icon: 'translate',
      label: '번역 서비스',
      hint: (list.length ? serviceListLabel(list) : '없음') + (own ? '' : ' · 공통'),
      tip: own ? `${label}만 따로 정한 목록` : '가사 · 댓글 · 팩트 공통 목록 — 바꾸면 모두 바뀜',
      run: () => editServiceList(null, list, own ? `${label} 번역 서비스` : '번역 서비스 (공통)', onChange),
    },
    {
      kind: 'toggle',
      label: `${label}만 따로 정하기`,
      on: own,
      run: () => {
        setTabOwnList(tab, !tabHasOwnList(tab));
        onChange();
      },
    },
    ...serviceColourLegend(usableServices(list, defaultTranslationServices())),
  ];
}

export const tabServiceItems = tabTranslationItems;

const numbered = (id: string, n: number): MenuItem => ({
  label: `${n}. ${serviceLabel(id)}`,
  hue: serviceHue(id),
  tip: serviceTitle(id),
});

const unusable = (id: string): MenuItem => ({
  label: serviceLabel(id),
  hint: '못 씀',
  tip: `${serviceTitle(id)} — 이 기기에서 지금 못 씀(키 없음 등)`,
  small: true,
  disabled: true,
});

function block(head: string, usable: readonly string[], listed: readonly string[]): MenuItem[] {
  return [
    { kind: 'head', label: head },
    ...usable.map((id, i) => numbered(id, i + 1)),
    ...listed.filter((id) => !usable.includes(id)).map(unusable),
  ];
}

export function servicesOverviewItems(): MenuItem[] {
  const s = settingsStore.s;
  const ai = usableServices(s.aiServices, defaultAiServices());
  const tr = usableServices(s.transServices, defaultTranslationServices());
  const own = anyOwnList();
  const items: MenuItem[] = [];
  // When the translation list starts with the AI list, one numbered list shows both.
  if (ai.length && ai.every((id, i) => tr[i] === id)) {
    items.push({ kind: 'head', label: 'AI · 번역 — 위가 먼저' }, ...ai.map((id, i) => numbered(id, i + 1)));
    const unused = [...new Set([...s.aiServices, ...s.transServices])].filter((id) => !ai.includes(id) && !tr.includes(id));
    items.push(...unused.map(unusable));
    if (tr.length > ai.length) {
      items.push(
        { kind: 'head', label: own ? '번역 전용 (공통)' : '번역 전용' },
        ...tr.slice(ai.length).map((id, i) => numbered(id, ai.length + i + 1)),
      );
    }
  } else {
    items.push(
      ...block('AI — 위가 먼저', ai, s.aiServices),
      { sep: true },
      ...block(own ? '번역 (공통) — 위가 먼저' : '번역 — 위가 먼저', tr, s.transServices),
    );
  }
  for (const tab of translationTabs) {
    if (!tabHasOwnList(tab.id)) continue;
    const list = tabServices(tab.id);
    items.push({ sep: true }, ...block(`${tab.label} 번역 (따로)`, usableServices(list, defaultTranslationServices()), list));
  }
  items.push(
    { sep: true },
    {
      kind: 'nav',
      icon: 'sparkle',
      label: 'AI 순서 바꾸기',
      run: () => editServiceList(null, settingsStore.s.aiServices, 'AI 서비스', noop, true),
    },
    {
      kind: 'nav',
      icon: 'translate',
      label: '번역 순서 바꾸기',
      run: () => editServiceList(null, settingsStore.s.transServices, '번역 서비스 (공통)'),
    },
  );
  return items;
}

export function servicesOverviewMenu(anchor: MouseEvent | null): void {
  layoutState.contextMenu(anchor, servicesOverviewItems, 'AI · 번역 서비스');
}
