// Bringing a saved settings object up to date: merged over the defaults, old shapes converted,
// one-time migrations applied. Pure; the settings store does the reading and writing.

import { AI_PROVIDER_PRESETS, RETIRED_KILO_MODEL, parseServiceId, placeKiloServices } from '../services/catalog';
import { defaultSettings, type Settings } from './settingsDefaults';

type Obj = Record<string, unknown>;

function isObj(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function objOr(value: unknown): Obj {
  return isObj(value) ? value : {};
}

function strList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** `saved`'s members over `def`'s, each kept only when it has the default's type; members the
 * defaults lack are kept as they are. */
function sameTypes(def: Obj, saved: unknown): Obj {
  const out: Obj = { ...def };
  for (const [key, value] of Object.entries(objOr(saved))) {
    if (!(key in def)) out[key] = value;
    else if (typeof value === typeof def[key] && isObj(value) === isObj(def[key]) && value !== null) out[key] = value;
  }
  return out;
}

const VIEW_MODES = ['orig', 'trans', 'both'];
const isView = (value: unknown): boolean => typeof value === 'string' && VIEW_MODES.includes(value);
const SERVICE_LISTS = ['aiServices', 'transServices'] as const;

interface ProviderLike {
  id?: unknown;
  name?: unknown;
  models?: unknown;
  free?: unknown;
}

function providers(s: Obj): ProviderLike[] {
  return Array.isArray(s.aiProviders) ? (s.aiProviders.filter(isObj) as ProviderLike[]) : [];
}

function editLists(s: Obj, edit: (list: unknown[]) => unknown[]): void {
  for (const key of SERVICE_LISTS) if (Array.isArray(s[key])) s[key] = edit(s[key] as unknown[]);
}

export interface Migration {
  id: string;
  run(s: Obj, saved: Obj): void;
}

/** The one-time migrations run while loading, in the order they run. */
export const LOAD_MIGRATIONS: readonly Migration[] = [
  {
    id: 'lyrics-meaning-first',
    run(s) {
      if (!Array.isArray(s.prompts)) return;
      const list = s.prompts as unknown[];
      const at = list.findIndex((p) => isObj(p) && (p.id === 'pmtgfu8y0evdya' || p.label === '가사 의미'));
      if (at > 0) list.unshift(...list.splice(at, 1));
    },
  },
  {
    id: 'trim-sources',
    run(s) {
      const drop = (key: string, gone: string[]) => {
        if (Array.isArray(s[key])) s[key] = (s[key] as unknown[]).filter((v) => !gone.includes(v as string));
      };
      drop('lyricsSites', ['netease', 'chartlyrics', 'genius']);
      drop('factsProviders', ['genius']);
      drop('knowledgeProviders', ['namu']);
      drop('transServices', ['lingva']);
    },
  },
  {
    id: 'llm7g-glm',
    run(s) {
      const from = 'prov:llm7g:gemma4:31b';
      const to = 'prov:llm7g:GLM-5.3-Flash';
      editLists(s, (list) => {
        let seen = false;
        const out: unknown[] = [];
        for (const entry of list) {
          const next = entry === from ? to : entry;
          if (next === to) {
            if (seen) continue;
            seen = true;
          }
          out.push(next);
        }
        return out;
      });
      const llm7g = providers(s).find((p) => p.id === 'llm7g');
      if (!llm7g) return;
      const others = strList(llm7g.models).filter((m) => m !== 'gemma4:31b' && m !== 'GLM-5.3-Flash');
      llm7g.models = [...new Set(['GLM-5.3-Flash', ...others])];
      if (llm7g.name === 'LLM7 (Gemma)') llm7g.name = 'LLM7 (무료 모델)';
    },
  },
  {
    id: 'kilo-free',
    run(s) {
      const free = new Set(providers(s).filter((p) => p.free === true).map((p) => p.id));
      const isFree = (entry: string): boolean => {
        if (entry === 'google' || entry === 'lingva' || entry === 'mymemory') return true;
        const parsed = parseServiceId(entry);
        return parsed !== null && free.has(parsed.id);
      };
      editLists(s, (list) =>
        placeKiloServices(
          list.filter((e): e is string => typeof e === 'string' && e !== 'prov:llm7g:GLM-5.3-Flash'),
          s.kiloFree !== false,
          isFree,
        ),
      );
    },
  },
  {
    id: 'autoscroll-0-20',
    run(s, saved) {
      const level = saved.autoScrollLevel;
      if (typeof level === 'number' && Number.isFinite(level)) {
        s.autoScrollLevel = Math.min(20, Math.max(0, Math.round(level * 2)));
      }
    },
  },
  {
    id: 'waittrans-on',
    run(s) {
      s.autoScrollWaitTrans = true;
    },
  },
  {
    id: 'kilo-gone-1',
    run(s) {
      const model = RETIRED_KILO_MODEL;
      editLists(s, (list) => list.filter((e) => e !== `prov:kilo:${model}`));
      const kilo = providers(s).find((p) => p.id === 'kilo');
      if (kilo && Array.isArray(kilo.models)) kilo.models = kilo.models.filter((m) => m !== model);
    },
  },
  {
    id: 'ai-single',
    run(s) {
      s.aiMode = 'single';
    },
  },
];

// Runs on every load, between "kilo-free" and "autoscroll-0-20".
function convertViewModes(s: Obj, saved: Obj): void {
  if (!isView(saved.transView)) {
    const legacy = [saved.lyricsView, saved.commentsView, saved.factsView].find(isView);
    s.transView = legacy ?? 'both';
  }
  if (!isView(saved.lyricsTransView)) s.lyricsTransView = s.transView;
  if (typeof saved.lyricsSize !== 'number') {
    const legacy = typeof saved.lyricsScale === 'number' ? saved.lyricsScale : 1;
    const read = typeof s.readScale === 'number' ? s.readScale : 1;
    s.lyricsSize = Math.round(((read * legacy * 1.05) / 0.95) * 20) / 20;
  }
  for (const key of ['lyricsScale', 'lyricsView', 'commentsView', 'factsView']) delete s[key];
}

function mergeTreadmill(def: Obj, savedValue: unknown): Obj {
  const saved = objOr(savedValue);
  const out: Obj = { ...structuredClone(def), ...saved };
  for (const key of ['scale', 'ctl', 'lyricsAt']) out[key] = { ...objOr(def[key]), ...objOr(saved[key]) };
  if (isObj(savedValue)) {
    const scaleV = typeof saved.scaleV === 'number' ? saved.scaleV : 1;
    if (scaleV < 2) {
      const scale = out.scale as Obj;
      if (scale.phone === 1.5) scale.phone = 1.75;
      if (scale.tablet === 1.75) scale.tablet = 2;
    }
  }
  out.scaleV = 2;
  return out;
}

function seedFreeProviders(s: Obj, saved: Obj): void {
  const seeded = strList(saved.freeSeeded);
  if (!Array.isArray(s.aiProviders)) s.aiProviders = [];
  const list = s.aiProviders as unknown[];
  for (const preset of AI_PROVIDER_PRESETS) {
    if (!preset.free || seeded.includes(preset.id)) continue;
    if (!providers(s).some((p) => p.id === preset.id)) list.unshift({ ...preset, models: [...preset.models] });
    seeded.push(preset.id);
  }
  s.freeSeeded = seeded;
  for (const p of providers(s)) {
    if (p.free === true && typeof p.name === 'string') p.name = p.name.replace(/\s*\(무료·키 없음\)$/, '');
  }
}

export interface LoadedSettings {
  settings: Settings;
  /** Ids of the migrations this load ran, in the order they ran. */
  added: string[];
}

/**
 * Merges a parsed settings object over the defaults and brings it up to date. Keys that are not
 * defaults survive; legacy keys are dropped. Throws when the saved value is not an object.
 */
export function loadSettings(parsed: unknown): LoadedSettings {
  if (!isObj(parsed)) throw new Error('settings.json does not hold a JSON object');
  const saved = structuredClone(parsed);
  const def = defaultSettings() as unknown as Obj;
  const s: Obj = { ...def, ...saved };

  s.treadmill = mergeTreadmill(def.treadmill as Obj, saved.treadmill);

  // The sync settings are read with their types checked: a member of another type (a null relay
  // address, a number for an owner) would fail every sync pass.
  if (typeof saved.tavroRoot !== 'string') s.tavroRoot = def.tavroRoot;
  const defSync = def.sync as Obj;
  const savedSync = objOr(saved.sync);
  s.sync = { ...sameTypes(defSync, savedSync), gh: sameTypes(objOr(defSync.gh), savedSync.gh) };
  for (const key of ['hub', 'relay']) s[key] = sameTypes(objOr(def[key]), saved[key]);
  s.transByTab = { ...objOr(def.transByTab), ...objOr(saved.transByTab) };

  const vidAt = objOr(saved.vidAt);
  s.vidAt =
    (vidAt.col === 'np' || vidAt.col === 'mid') && ['top', 'mid', 'bottom'].includes(vidAt.pos as string)
      ? { col: vidAt.col, pos: vidAt.pos }
      : structuredClone(def.vidAt);

  const gh = objOr(savedSync.gh);
  if (!('hub' in saved) && savedSync.mode === 'github' && typeof gh.owner === 'string' && typeof gh.repo === 'string' && gh.owner && gh.repo) {
    const branch = typeof gh.branch === 'string' && gh.branch ? gh.branch : 'main';
    s.hub = { on: true, owner: gh.owner, repo: gh.repo, branch, dir: 'sync' };
  }

  seedFreeProviders(s, saved);

  const done = strList(saved.migrated);
  const added: string[] = [];
  for (const migration of LOAD_MIGRATIONS) {
    if (migration.id === 'autoscroll-0-20') convertViewModes(s, saved);
    if (done.includes(migration.id)) continue;
    migration.run(s, saved);
    added.push(migration.id);
  }

  delete s.pattern;
  delete s.patternLevel;
  s.migrated = [...(Array.isArray(saved.migrated) ? (saved.migrated as unknown[]) : []), ...added];
  return { settings: s as unknown as Settings, added };
}
