#!/usr/bin/env bash
# Click waits in the AI tab while a chatty answer streams, as a ratio to the same clicks on the
# settled page (bench/ai/stream-clicks.mjs), in headless Chromium against kvl-harness.
# Usage: bench/ai-stream-clicks.sh <build-dir> [idle clicks]
set -euo pipefail
source "$(dirname "$0")/../scripts/node-env"
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -x $build/kvl-harness ]] || { echo "missing $build/kvl-harness" >&2; exit 1; }
export KVL_HARNESS=$build/kvl-harness
exec node "$root/bench/ai/stream-clicks.mjs" "${2:-100}"
