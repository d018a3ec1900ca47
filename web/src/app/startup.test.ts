import { afterEach, describe, expect, it, vi } from 'vitest';

// Every step records its name; the order of the names is what start-up promises.
const calls: string[] = [];
const step =
  (name: string, value?: unknown) =>
  (...args: unknown[]) => {
    calls.push(args.length ? `${name}(${args.map((a) => JSON.stringify(a)).join(',')})` : name);
    return value;
  };

vi.mock('../shell/layout.svelte', () => ({
  appInfo: { mobile: false },
  detectPlatform: step('detectPlatform', Promise.resolve()),
  layoutState: {
    set videoHidden(v: boolean) {
      calls.push(`videoHidden=${v}`);
    },
  },
}));
vi.mock('../shell/settings.svelte', () => ({
  settingsStore: {
    s: { npVisual: 'art', folderSort: 'name', libAt: { sel: 'f1' } },
    load: step('settings.load', Promise.resolve()),
  },
}));
vi.mock('../player/treadmill.svelte', () => ({ treadmill: { resume: step('treadmill.resume') } }));
vi.mock('../library/libraryStore.svelte', () => ({
  libraryStore: { sortFoldersByName: step('library.sortFoldersByName'), load: step('library.load', Promise.resolve()) },
}));
vi.mock('../library/navigator.svelte', () => ({ libraryNavigator: { resume: step('navigator.resume') } }));
vi.mock('../library/search/linkIntake.svelte', () => ({ linkIntake: { start: step('linkIntake.start') } }));
vi.mock('../services/keyStatus.svelte', () => ({ keyStatus: { refresh: step('keyStatus.refresh', Promise.resolve()) } }));
vi.mock('../ai/startupMigrations', () => ({
  pruneKeyless: step('pruneKeyless'),
  customFirst: step('customFirst'),
  quickKeysOnce: step('quickKeysOnce'),
}));
vi.mock('../ai/aiChatStore.svelte', () => ({ aiChatStore: { init: step('aiChatStore.init') } }));
vi.mock('../player/nowPlayingMeta.svelte', () => ({ nowPlayingMeta: { init: step('nowPlayingMeta.init') } }));
vi.mock('../lyrics/lyricsStore.svelte', () => ({ lyricsStore: { init: step('lyricsStore.init') } }));
vi.mock('../lyrics/lyricsTranslation.svelte', () => ({ initLyricsTranslation: step('initLyricsTranslation') }));
vi.mock('../player/playerStore.svelte', () => ({ playerStore: { restore: step('player.restore', Promise.resolve()) } }));
vi.mock('../sync/syncClient.svelte', () => ({ syncClient: { run: step('sync.run', new Promise(() => {})), libraryLoaded: () => undefined } }));

const { startUp } = await import('./startup');

describe('startUp', () => {
  it('runs every step in order, shows the frame, then once it is painted starts sync without waiting and the link intake', async () => {
    await startUp(step('ready'), step('painted', Promise.resolve()) as () => Promise<void>);
    expect(calls).toEqual([
      'detectPlatform',
      'settings.load',
      'videoHidden=true',
      'treadmill.resume',
      'library.sortFoldersByName',
      'keyStatus.refresh',
      'pruneKeyless(false)',
      'customFirst(false)',
      'keyStatus.refresh',
      'quickKeysOnce',
      'library.load',
      'navigator.resume({"sel":"f1"})',
      'nowPlayingMeta.init',
      'lyricsStore.init',
      'aiChatStore.init',
      'initLyricsTranslation',
      'player.restore',
      'ready',
      'painted',
      'sync.run("start")',
      'linkIntake.start',
    ]);
  });

  it('starts nothing after the frame until the frame is painted', async () => {
    calls.length = 0;
    let paint = () => {};
    const painted = new Promise<void>((r) => (paint = r));
    const started = startUp(step('ready'), () => painted);
    await vi.waitFor(() => expect(calls).toContain('ready'));
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.at(-1)).toBe('ready');
    paint();
    await started;
    expect(calls.slice(-3)).toEqual(['ready', 'sync.run("start")', 'linkIntake.start']);
  });

  it('keeps the splash while a step never finishes', async () => {
    calls.length = 0;
    const { settingsStore } = await import('../shell/settings.svelte');
    (settingsStore as { load: () => Promise<void> }).load = () => new Promise(() => {});
    const ready = vi.fn();
    void startUp(ready);
    await new Promise((r) => setTimeout(r, 20));
    expect(ready).not.toHaveBeenCalled();
    expect(calls).toEqual(['detectPlatform']);
  });
});

describe('framePainted', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A page started hidden draws no frame; the steps after the frame must still start.
  it.each([
    ['the next frame is painted', true, 0],
    ['no frame comes', false, 1000],
  ])('settles when %s', async (_label, frameComes, waitMs) => {
    vi.useFakeTimers();
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
    const { framePainted } = await import('./startup');
    let settled = false;
    void framePainted().then(() => (settled = true));
    if (frameComes) frames.shift()!();
    await vi.advanceTimersByTimeAsync(waitMs ? waitMs - 1 : 0);
    expect(settled).toBe(waitMs === 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
  });
});

describe('the start-up steps', () => {
  it('each come after every step they need', async () => {
    const { AFTER_FRAME, BEFORE_FRAME, misplacedSteps } = await import('./startup');
    expect(misplacedSteps([...BEFORE_FRAME, ...AFTER_FRAME])).toEqual([]);
  });

  it.each([
    ['a step before one it needs', [['b', ['a']], ['a', []]], ['b runs before a']],
    ['a need no step answers', [['a', ['gone']]], ['a: no step "gone"']],
    ['steps in a good order', [['a', []], ['b', ['a']], ['c', ['a', 'b']]], []],
  ] as [string, [string, string[]][], string[]][])('are checked: %s', async (_label, list, problems) => {
    const { misplacedSteps } = await import('./startup');
    expect(misplacedSteps(list.map(([name, after]) => ({ name, after, run: () => {} })))).toEqual(problems);
  });
});

describe('runSteps', () => {
  // Steps that finish only when the test lets them; `started` shows which have begun.
  function gated(spec: [string, string[]][]) {
    const started: string[] = [];
    const gates = new Map<string, { open: () => void; fail: (e: unknown) => void }>();
    const steps = spec.map(([name, after]) => ({
      name,
      after,
      run: () => {
        started.push(name);
        return new Promise<void>((open, fail) => gates.set(name, { open, fail }));
      },
    }));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    return { steps, started, gates, settle };
  }

  it('starts a step only once every step it names has finished, and overlaps the ones that need nothing of each other', async () => {
    const { runSteps } = await import('./startup');
    const g = gated([
      ['settings', []],
      ['keys', ['settings']],
      ['treadmill', ['settings']],
      ['library', ['settings', 'keys']],
    ]);
    let done = false;
    void runSteps(g.steps).then(() => (done = true));
    await g.settle();
    expect(g.started).toEqual(['settings']);
    g.gates.get('settings')!.open();
    await g.settle();
    expect(g.started).toEqual(['settings', 'keys', 'treadmill']);
    g.gates.get('treadmill')!.open();
    await g.settle();
    expect(g.started).toEqual(['settings', 'keys', 'treadmill']);
    g.gates.get('keys')!.open();
    await g.settle();
    expect(g.started).toEqual(['settings', 'keys', 'treadmill', 'library']);
    expect(done).toBe(false);
    g.gates.get('library')!.open();
    await g.settle();
    expect(done).toBe(true);
  });

  it('keeps the list order: a later step waits to start until the earlier ones have started', async () => {
    const { runSteps } = await import('./startup');
    const g = gated([
      ['a', []],
      ['b', ['a']],
      ['c', []],
    ]);
    void runSteps(g.steps);
    await g.settle();
    expect(g.started).toEqual(['a']);
    g.gates.get('a')!.open();
    await g.settle();
    expect(g.started).toEqual(['a', 'b', 'c']);
  });

  it('rejects with a failed step and never starts the steps that need it', async () => {
    const { runSteps } = await import('./startup');
    const g = gated([
      ['a', []],
      ['b', ['a']],
    ]);
    const run = runSteps(g.steps);
    await g.settle();
    g.gates.get('a')!.fail(new Error('store unreadable'));
    await expect(run).rejects.toThrow('store unreadable');
    expect(g.started).toEqual(['a']);
  });
});
