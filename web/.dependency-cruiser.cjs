// The interface's folders as layers. A folder may import its own files and the folders below it,
// never one above. From the ground floor up:
//
//   shell        bridge, commandApi, settings store, theme, layout, shared components
//   services     translator and model catalogue, service registry and menus, askModel
//   player       player store, queue, transport, the player bar and the now-playing page
//   library      library store, navigator, search
//   sync         library sync (it registers the library page's badge rather than being imported)
//   translation  translation jobs and their views
//   comments, facts, lyrics   the reading tabs (side by side: none imports another)
//   ai           the AI tab and its settings
//   app          mounting, the root component, start-up, the settings page, the tab registry
//
// Tests, benchmarks and src/test/ may reach any layer. Each exception below names its files and
// says why; there are no others.
const LAYERS = ['shell', 'services', 'player', 'library', 'sync', 'translation', ['comments', 'facts', 'lyrics'], 'ai', 'app'];

const level = new Map();
LAYERS.forEach((entry, i) => (Array.isArray(entry) ? entry : [entry]).forEach((name) => level.set(name, i)));
const folders = [...level.keys()];

// The folders a file in `folder` must not import: everything above it, and its siblings.
function forbiddenFrom(folder) {
  return folders.filter((other) => other !== folder && level.get(other) >= level.get(folder));
}

const TESTS = '(\\.test\\.ts|\\.bench\\.ts)$|^src/test/';

// Imports that run upward on purpose.
const EXCEPTIONS = [
  {
    // The stored settings' defaults and their migrations are made of the catalogue's presets;
    // the catalogue itself is pure data and imports nothing above the ground.
    from: '^src/shell/(settingsDefaults|settingsLoad)\\.ts$',
    to: '^src/services/catalog\\.ts$',
  },
  {
    // The player plays library rows (a folder, a saved playlist) and keeps the library's recents;
    // the now-playing page saves the playing song and the queue into the library.
    from: '^src/player/(playerStore\\.svelte|libraryOps|npMenus)\\.ts$|^src/player/views/InfoView\\.svelte$',
    to: '^src/library/(libraryStore\\.svelte|tree)\\.ts$',
  },
];

// One rule per layer; a file an exception names gets its own rule that allows that one target.
function layerRules(folder) {
  const rule = (name, from, allowed) => ({
    name,
    comment: `${folder}/ imports only itself and the layers below it: ${LAYERS.map((l) => [l].flat().join(', ')).join(' < ')}`,
    severity: 'error',
    from,
    to: { path: `^src/(${forbiddenFrom(folder).join('|')})/`, ...(allowed ? { pathNot: allowed } : {}) },
  });
  const own = EXCEPTIONS.filter((e) => e.from.includes(`^src/${folder}/`));
  return [
    rule(`layer-${folder}`, { path: `^src/${folder}/`, pathNot: [TESTS, ...own.map((e) => e.from)] }),
    ...own.map((e, i) => rule(`layer-${folder}-exception-${i + 1}`, { path: e.from }, e.to)),
  ];
}

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'no-cycles',
      comment: 'Files never import each other round in a circle (a recursive component importing itself aside).',
      severity: 'error',
      from: { path: '(^src/.+)' },
      to: { circular: true, pathNot: '^$1$' },
    },
    ...folders.flatMap(layerRules),
    {
      name: 'one-door-to-native',
      comment: 'Only commandApi talks to the shell bridge; everything else goes through commandApi.',
      severity: 'error',
      from: { pathNot: `^src/shell/(commandApi|bridge)\\.ts$|${TESTS}` },
      to: { path: '^src/shell/bridge\\.ts$' },
    },
    {
      name: 'no-test-code-in-the-app',
      comment: 'Stubs and fakes of src/test/ are for tests only.',
      severity: 'error',
      from: { pathNot: TESTS },
      to: { path: '^src/test/' },
    },
  ],
  options: {
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    enhancedResolveOptions: { extensions: ['.ts', '.js', '.svelte', '.svelte.ts'] },
  },
};
