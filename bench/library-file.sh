# Sourced by the benches that start the program with a large library (not run by itself).
# kvl_library_file BUILD NODES: writes the library bench generator's library of NODES nodes
# once per build and prints its path; it needs only node, not the window.
kvl_library_file() {
  local build=$1 nodes=$2 root out file
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  out=$build/bench-web
  file=$out/library-$nodes.jsonl
  (cd "$root/web" && KVL_BENCH_OUT=$out npx vite build --config vite.bench.config.ts) >&2
  node -e '
    const [bundle, size, file] = process.argv.slice(1);
    const fs = require("node:fs");
    require("node:vm").runInThisContext(fs.readFileSync(bundle, "utf8"), { filename: bundle });
    fs.writeFileSync(file, globalThis.libraryBench.libraryText(Number(size)));' \
    "$out/library-bench.js" "$nodes" "$file"
  echo "$file"
}
