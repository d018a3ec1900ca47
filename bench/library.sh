#!/usr/bin/env bash
# Library load, save and edit-then-save at 10,000 and 50,000 nodes, in node (a fresh worker per
# case) and in the JavaScriptCore shell (a fresh process per case; the engine of the window),
# each beside JSON.parse / JSON.stringify of every line measured in the same engine.
# Usage: bench/library.sh <build-dir>
set -euo pipefail
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
out=$build/bench-web
(cd "$root/web" && KVL_BENCH_OUT=$out npx vite build --config vite.bench.config.ts)
jsc=$(command -v jsc || true)
if [[ -z $jsc ]]; then
  echo "library bench: no jsc shell (Debian libjavascriptcoregtk-4.0-bin): JavaScriptCore figures skipped"
fi
exec node --expose-gc "$root/bench/library-bench.mjs" "$out/library-bench.js" $jsc
