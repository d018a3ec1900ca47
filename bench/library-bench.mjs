// Drives the library load/save bench: each case runs in a fresh node worker and, when the
// JavaScriptCore shell is given, in a fresh jsc process, and the figures print side by side
// with their ratio to the floor measured in the same engine.
// Usage: node --expose-gc bench/library-bench.mjs <bundle> [jsc]
import { Worker } from 'node:worker_threads';
import { spawnSync } from 'node:child_process';

const [bundle, jsc] = process.argv.slice(2);
if (!bundle) {
  console.error('usage: library-bench.mjs <bundle> [jsc]');
  process.exit(2);
}

const workerCode = `
const { workerData, parentPort } = require('node:worker_threads');
const vm = require('node:vm');
vm.runInThisContext(require('node:fs').readFileSync(workerData.bundle, 'utf8'), { filename: workerData.bundle });
const { name, size } = workerData;
parentPort.postMessage(globalThis.libraryBench.runCase(name, size, () => performance.now(), globalThis.gc));
`;

function inNode(name, size) {
  return new Promise((resolve, reject) => {
    const w = new Worker(workerCode, { eval: true, workerData: { bundle, name, size } });
    w.once('message', resolve);
    w.once('error', reject);
  });
}

function inJsc(name, size) {
  const r = spawnSync(jsc, [bundle, '--', name, String(size)], { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (r.status !== 0) throw new Error(`jsc failed on ${name}: ${r.stderr || r.stdout}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const stats = (r) => ({ min: Math.min(...r.runs), median: median(r.runs), first: r.first });

// Which floor each case is held against.
const PARSE = 'floor: JSON.parse of every line';
const STRINGIFY = 'floor: JSON.stringify of every line';
const floorOf = (name) =>
  name.startsWith('load') ? [PARSE] : name.startsWith('save') || name.startsWith('edit') ? [STRINGIFY] : name.startsWith('start') ? [PARSE, STRINGIFY] : [];

// Loads the bundle once here only for its list of cases and sizes.
const vm = await import('node:vm');
const fs = await import('node:fs');
vm.runInThisContext(fs.readFileSync(bundle, 'utf8'), { filename: bundle });
// KVL_BENCH_ONLY (a pattern on case names) and KVL_BENCH_SIZES (comma-separated) narrow a run.
const only = new RegExp(process.env.KVL_BENCH_ONLY ?? '');
const cases = globalThis.libraryBench.cases.filter((c) => c.startsWith('floor') || only.test(c));
const sizes = process.env.KVL_BENCH_SIZES ? process.env.KVL_BENCH_SIZES.split(',').map(Number) : globalThis.libraryBench.sizes;

const engines = [['node', inNode]];
if (jsc) engines.push(['jsc', inJsc]);
const results = {};
for (const size of sizes) {
  for (const name of cases) {
    for (const [engine, run] of engines) results[`${engine}|${size}|${name}`] = stats(await run(name, size));
  }
}

const fmt = (x) => x.toFixed(1).padStart(7);
const width = Math.max(...cases.map((c) => c.length)) + 2;
for (const size of sizes) {
  console.log(`\nlibrary, ${size.toLocaleString('en')} nodes: median ms (min, first run), ratio of medians to the floor`);
  console.log(''.padEnd(width) + engines.map(([e]) => `${e.padStart(7)}  ${'min'.padStart(7)} ${'first'.padStart(7)}  ratio  `).join(''));
  for (const name of cases) {
    let line = name.padEnd(width);
    for (const [engine] of engines) {
      const s = results[`${engine}|${size}|${name}`];
      const floors = floorOf(name);
      const floor = floors.reduce((a, f) => a + results[`${engine}|${size}|${f}`].median, 0);
      const ratio = floors.length ? `${(s.median / floor).toFixed(2)}×`.padStart(6) : ''.padStart(6);
      line += `${fmt(s.median)}  ${fmt(s.min)} ${fmt(s.first)} ${ratio}  `;
    }
    console.log(line);
  }
}

// The goals, in the window's engine: start-up (read the file, write it back) at 10,000 nodes
// within 25 ms, and reading 50,000 nodes within twice JSON.parse of every line.
if (jsc) {
  const at = (size, name) => results[`jsc|${size}|${name}`];
  const start = at(10_000, 'start: the store reads the file and writes it back');
  if (start) {
    const floor = at(10_000, PARSE).median + at(10_000, STRINGIFY).median;
    console.log(
      `\ngoal, jsc, 10,000 nodes, load plus save (start): median ${start.median.toFixed(1)} ms, min ${start.min.toFixed(1)} ms; ` +
        `floor (JSON.parse + JSON.stringify) ${floor.toFixed(1)} ms, ${(start.median / floor).toFixed(2)}x; goal <= 25 ms ${start.median <= 25 ? 'met' : 'missed'}`,
    );
  }
  const load = at(50_000, 'load: text to tree');
  const floor = at(50_000, PARSE);
  if (load && floor) {
    console.log(`goal, jsc, 50,000 nodes, load / JSON.parse of every line: medians ${(load.median / floor.median).toFixed(2)}x, mins ${(load.min / floor.min).toFixed(2)}x; goal <= 2x ${load.median <= 2 * floor.median ? 'met' : 'missed'}`);
  }
}
