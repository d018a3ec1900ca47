import { describe, expect, it } from 'vitest';
import { DEFAULT_MIGRATED, KILO_FREE_MODELS, defaultSettings } from './settingsDefaults';
import { LOAD_MIGRATIONS, loadSettings } from './settingsLoad';

const ALL_DONE = { migrated: [...DEFAULT_MIGRATED] };
const load = (saved: Record<string, unknown>) => loadSettings(saved).settings as unknown as Record<string, unknown>;
const kilo = KILO_FREE_MODELS.map((m) => `prov:kilo:${m}`);

describe('loadSettings merging', () => {
  it('fills every default under a saved object and keeps unknown keys', () => {
    const s = load({ ...ALL_DONE, volume: 33, futureKey: { a: 1 } });
    expect(s).toMatchObject({ volume: 33, futureKey: { a: 1 }, theme: 'system', seekStep: 10 });
    for (const key of Object.keys(defaultSettings())) expect(s).toHaveProperty(key);
  });

  it('replaces lists and objects wholly', () => {
    const s = load({ ...ALL_DONE, coverOrder: ['deezer'], libSortRev: { f1: true } });
    expect(s.coverOrder).toEqual(['deezer']);
    expect(s.libSortRev).toEqual({ f1: true });
  });

  it.each([
    [{ col: 'side', pos: 'top' }, { col: 'np', pos: 'top' }],
    [{ col: 'mid', pos: 'bottom', x: 1 }, { col: 'mid', pos: 'bottom' }],
    [{ col: 'np', pos: 'left' }, { col: 'np', pos: 'top' }],
    ['np', { col: 'np', pos: 'top' }],
  ])('vidAt %j loads as %j', (vidAt, expected) => {
    expect(load({ ...ALL_DONE, vidAt }).vidAt).toEqual(expected);
  });

  it.each([
    ['old scale without scaleV', { scale: { phone: 1.5 } }, { phone: 1.75, tablet: 2 }],
    ['old tablet scale', { scale: { tablet: 1.75 }, scaleV: 1 }, { phone: 1.75, tablet: 2 }],
    ['current scale', { scale: { phone: 1.5 }, scaleV: 2 }, { phone: 1.5, tablet: 2 }],
  ])('treadmill: %s', (_label, treadmill, scale) => {
    const t = load({ ...ALL_DONE, treadmill }).treadmill as Record<string, unknown>;
    expect(t.scale).toEqual(scale);
    expect(t.scaleV).toBe(2);
    expect(t.ctl).toEqual({ phone: 'bottom', tablet: 'bottom' });
  });

  it('merges sync, hub, relay and transByTab one level down', () => {
    const s = load({
      ...ALL_DONE,
      sync: { mode: 'file', gh: { owner: 'o' } },
      hub: { on: true },
      relay: {},
      transByTab: { lyrics: ['google'] },
    });
    expect(s.sync).toEqual({
      mode: 'file',
      filePath: '',
      gh: { owner: 'o', repo: '', branch: 'main', path: 'kinvale.jsonl' },
      auto: true,
    });
    expect(s.hub).toEqual({ on: true, owner: '', repo: '', branch: 'main', dir: 'sync' });
    expect(s.relay).toEqual({ url: '' });
    expect(s.transByTab).toEqual({ lyrics: ['google'], comments: null, facts: null });
  });

  it.each<[string, Record<string, unknown>, string, unknown]>([
    ['a null relay address', { relay: { url: null } }, 'relay', { url: '' }],
    ['a relay address that is a number, beside a member of its own', { relay: { url: 5, note: 'x' } }, 'relay', { url: '', note: 'x' }],
    ['a relay that is a list', { relay: ['https://r'] }, 'relay', { url: '' }],
    ['a hub owner and repository that are not text', { hub: { on: true, owner: 5, repo: null, branch: 'dev' } }, 'hub', { on: true, owner: '', repo: '', branch: 'dev', dir: 'sync' }],
    ['a hub switch that is text', { hub: { on: 'yes', owner: 'a', repo: 'b' } }, 'hub', { on: false, owner: 'a', repo: 'b', branch: 'main', dir: 'sync' }],
    ['a null sync root', { tavroRoot: null }, 'tavroRoot', ''],
    ['a legacy file path that is an object', { sync: { mode: 'file', filePath: {}, gh: { owner: 1 } } }, 'sync', { mode: 'file', filePath: '', gh: { owner: '', repo: '', branch: 'main', path: 'kinvale.jsonl' }, auto: true }],
  ])('sync settings of the wrong type fall back to the default: %s', (_label, saved, key, expected) => {
    expect(load({ ...ALL_DONE, ...saved })[key]).toEqual(expected);
  });

  it('a legacy GitHub mode whose owner is not text fills no hub', () => {
    expect(load({ ...ALL_DONE, sync: { mode: 'github', gh: { owner: 3, repo: 'b' } } }).hub).toEqual({ on: false, owner: '', repo: '', branch: 'main', dir: 'sync' });
  });

  it.each([
    ['empty branch', { mode: 'github', gh: { owner: 'a', repo: 'b', branch: '' } }, undefined, { on: true, owner: 'a', repo: 'b', branch: 'main', dir: 'sync' }],
    ['own branch', { mode: 'github', gh: { owner: 'a', repo: 'b', branch: 'dev' } }, undefined, { on: true, owner: 'a', repo: 'b', branch: 'dev', dir: 'sync' }],
    ['hub already saved', { mode: 'github', gh: { owner: 'a', repo: 'b' } }, { on: false }, { on: false, owner: '', repo: '', branch: 'main', dir: 'sync' }],
    ['no repo', { mode: 'github', gh: { owner: 'a', repo: '' } }, undefined, { on: false, owner: '', repo: '', branch: 'main', dir: 'sync' }],
  ])('legacy GitHub mode: %s', (_label, sync, hub, expected) => {
    const saved: Record<string, unknown> = { ...ALL_DONE, sync };
    if (hub) saved.hub = hub;
    expect(load(saved).hub).toEqual(expected);
  });

  it('seeds free presets missing from the saved ids and cleans their names', () => {
    const s = load({
      ...ALL_DONE,
      freeSeeded: ['kilo'],
      aiProviders: [
        { id: 'llm7', name: 'LLM7 (무료·키 없음)', baseUrl: 'x', models: ['fast'], free: true },
        { id: 'mine', name: 'Mine (무료·키 없음)', baseUrl: 'y', models: [], free: false },
      ],
    });
    const providers = s.aiProviders as { id: string; name: string }[];
    expect(providers.map((p) => p.id)).toEqual(['pollinations', 'llm7', 'mine']);
    expect(providers.map((p) => p.name)).toEqual(['Pollinations', 'LLM7', 'Mine (무료·키 없음)']);
    expect(s.freeSeeded).toEqual(['kilo', 'llm7', 'pollinations']);
  });

  it('drops pattern keys and converts legacy view keys on every load', () => {
    const s = load({ ...ALL_DONE, pattern: 1, patternLevel: 2, lyricsView: 'x', lyricsScale: 1 });
    for (const key of ['pattern', 'patternLevel', 'lyricsView', 'lyricsScale']) expect(s).not.toHaveProperty(key);
  });

  it.each([
    ['invalid transView falls to a legacy key', { transView: 'x', commentsView: 'orig' }, 'orig', 'orig'],
    ['missing transView takes the first valid legacy key', { lyricsView: 'bad', factsView: 'trans' }, 'trans', 'trans'],
    ['no valid key', { transView: 'x' }, 'both', 'both'],
    ['valid keys stay', { transView: 'trans', lyricsTransView: 'orig', commentsView: 'both' }, 'trans', 'orig'],
  ])('view modes: %s', (_label, saved, transView, lyricsTransView) => {
    const s = load({ ...ALL_DONE, ...saved });
    expect([s.transView, s.lyricsTransView]).toEqual([transView, lyricsTransView]);
  });

  it.each([
    ['legacy lyricsScale 1.2', { lyricsScale: 1.2, readScale: 1 }, 1.35],
    ['neither key', {}, 1.1],
    ['readScale 2', { readScale: 2 }, 2.2],
    ['saved lyricsSize', { lyricsSize: 0.8, lyricsScale: 3 }, 0.8],
  ])('lyricsSize: %s', (_label, saved, size) => {
    expect(load({ ...ALL_DONE, ...saved }).lyricsSize).toBe(size);
  });

  it('refuses a value that is not an object', () => {
    for (const bad of [null, [], 3, 'x']) expect(() => loadSettings(bad)).toThrow();
  });
});

describe('load migrations', () => {
  it('run all eight without a saved migrated list, in table order', () => {
    const { settings, added } = loadSettings({});
    expect(added).toEqual([
      'lyrics-meaning-first',
      'trim-sources',
      'llm7g-glm',
      'kilo-free',
      'autoscroll-0-20',
      'waittrans-on',
      'kilo-gone-1',
      'ai-single',
    ]);
    expect(settings.migrated).toEqual(added);
  });

  it('skip the ones already done and append the new ids', () => {
    const { settings, added } = loadSettings({ migrated: ['x-old', ...LOAD_MIGRATIONS.map((m) => m.id).slice(1)] });
    expect(added).toEqual(['lyrics-meaning-first']);
    expect(settings.migrated[0]).toBe('x-old');
    expect(settings.migrated.at(-1)).toBe('lyrics-meaning-first');
  });

  const only = (id: string) => ({ migrated: LOAD_MIGRATIONS.map((m) => m.id).filter((m) => m !== id) });

  it.each([
    ['lyrics-meaning-first', { prompts: [{ id: 'a', label: 'x' }, { id: 'b', label: '가사 의미' }] }, 'prompts', [{ id: 'b', label: '가사 의미' }, { id: 'a', label: 'x' }]],
    ['lyrics-meaning-first', { prompts: [{ id: 'a' }, { id: 'b' }, { id: 'pmtgfu8y0evdya', label: 'renamed' }] }, 'prompts', [{ id: 'pmtgfu8y0evdya', label: 'renamed' }, { id: 'a' }, { id: 'b' }]],
    ['trim-sources', { lyricsSites: ['genius', 'lrclib', 'netease'], transServices: ['lingva', 'google'] }, 'lyricsSites', ['lrclib']],
    ['trim-sources', { knowledgeProviders: ['namu', 'wikipedia-ko'] }, 'knowledgeProviders', ['wikipedia-ko']],
    ['llm7g-glm', { aiServices: ['prov:llm7g:gemma4:31b', 'google', 'prov:llm7g:GLM-5.3-Flash'] }, 'aiServices', ['prov:llm7g:GLM-5.3-Flash', 'google']],
    ['autoscroll-0-20', { autoScrollLevel: 7 }, 'autoScrollLevel', 14],
    ['autoscroll-0-20', { autoScrollLevel: 12 }, 'autoScrollLevel', 20],
    ['autoscroll-0-20', {}, 'autoScrollLevel', 10],
    ['waittrans-on', { autoScrollWaitTrans: false }, 'autoScrollWaitTrans', true],
    ['ai-single', { aiMode: 'multi' }, 'aiMode', 'single'],
    ['kilo-gone-1', { transServices: ['prov:kilo:minimax/minimax-m3.1-flash:free', 'google'] }, 'transServices', ['google']],
  ])('%s: %j gives %s %j', (id, saved, key, expected) => {
    expect(load({ ...only(id), ...saved })[key]).toEqual(expected);
  });

  it('llm7g-glm renames the provider and puts the new model first', () => {
    const s = load({
      ...only('llm7g-glm'),
      aiProviders: [{ id: 'llm7g', name: 'LLM7 (Gemma)', baseUrl: 'u', models: ['gemma4:31b', 'other', 'other'], free: true }],
    });
    const p = (s.aiProviders as { id: string; name: string; models: string[] }[]).find((x) => x.id === 'llm7g')!;
    expect(p).toMatchObject({ name: 'LLM7 (무료 모델)', models: ['GLM-5.3-Flash', 'other'] });
  });

  it.each([
    [
      'keyed, then Kilo, then keyless',
      true,
      ['google', 'prov:llm7g:GLM-5.3-Flash', 'prov:kilo:old', 'prov:nvidia:m', 'prov:llm7:fast', 'deepl'],
      ['prov:nvidia:m', 'deepl', ...kilo, 'google', 'prov:llm7:fast'],
    ],
    ['without Kilo when switched off', false, ['prov:kilo:a', 'google', 'deepl'], ['google', 'deepl']],
  ])('kilo-free: %s', (_label, kiloFree, list, expected) => {
    const s = load({ ...only('kilo-free'), kiloFree, aiServices: list, transServices: list });
    expect(s.aiServices).toEqual(expected);
    expect(s.transServices).toEqual(expected);
  });

  it('kilo-gone-1 also drops the model from the Kilo provider', () => {
    const s = load({
      ...only('kilo-gone-1'),
      aiProviders: [{ id: 'kilo', name: 'Kilo', baseUrl: 'u', models: ['minimax/minimax-m3.1-flash:free', 'x'], free: true }],
      freeSeeded: ['kilo', 'llm7', 'pollinations'],
    });
    expect((s.aiProviders as { models: string[] }[])[0].models).toEqual(['x']);
  });
});
