#!/usr/bin/env bash
# How smooth the window stays around sync passes at a real library's size. The program starts
# under Xvfb with a 10,000-node library (the library bench's generator) and an empty sync root,
# with the stall probe on (KVL_STALL_PROBE): every gap over 40 ms of a 5 ms timer on the
# window's thread, and of the page's animation frames and timers, goes to the trace. The page
# joins the root (its first flush writes the whole library), goes quiet, and then another
# device's log renaming one record appears in the root; the page's poll finds it and runs a
# pass. Per round: the window thread's longest stall during the join (first flush and its
# reads) and during the pass (the read answer and the library save after it), and the page's
# longest frame gap within 8 s of the pass's read answer, against the goals (50 ms and 100 ms)
# and against the floor: the longest gaps of the same probe over 4 quiet seconds just before
# the record appears, taken once the page, too, has shown no gap for 3 s (the machine's own
# noise); the page's goal is then also at most 1.5 times its floor. 0 means no gap over 40 ms. Each round's trace
# is kept as <build-dir>/stall-trace-<round>.log.
# Usage: bench/stall.sh <build-dir> [rounds]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-3}
program=$build/kinvale
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
if [[ -z ${KVL_STALL_LIBRARY_FILE:-} ]]; then
  source "$root/bench/library-file.sh"
  KVL_STALL_LIBRARY_FILE=$(kvl_library_file "$build" 10000)
  export KVL_STALL_LIBRARY_FILE
fi

source "$root/tests/window/window_env.sh"
kvl_in_xvfb "$0" "$build" "$rounds"

# A clip of the library, the record another device renames.
renamed=$(node -e '
  const lines = require("node:fs").readFileSync(process.argv[1], "utf8").split("\n");
  for (const l of lines) { try { const o = JSON.parse(l); if (o.kind === "clip") { console.log(o.id); break; } } catch {} }' \
  "$KVL_STALL_LIBRARY_FILE")

now_ms() { date +%s%3N; }
# The longest gap of probe `$1` ending between `$2` and `$3` (unix ms) in the trace; 0 for none.
longest() { awk -v k="$1" -v a="$2" -v b="$3" '$2 == "stall" && $3 == k && $1 >= a && $1 <= b && $4 > m {m = $4} END {printf "%d\n", m}' "$KVL_TRACE_FILE"; }
# The time of the first trace line matching `$1` at or after `$2`; empty for none.
first_at() { awk -v p="$1" -v a="$2" '$1 >= a && $0 ~ p {print $1; exit}' "$KVL_TRACE_FILE"; }
# Waits up to `$3` s for first_at `$1` `$2`; prints its time.
wait_for() {
  local i t
  for ((i = 0; i < $3 * 10; i++)); do
    t=$(first_at "$1" "$2")
    [[ -n $t ]] && { echo "$t"; return 0; }
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; return 1; }
    sleep 0.1
  done
  echo "no '$1' within $3 s" >&2
  return 1
}
fail() { echo "stall bench: $*" >&2; exit 1; }

data_dir=.local/share/com.brindlewood.kinvale
results=()
for ((round = 1; round <= rounds; round++)); do
  kvl_fresh_run
  sync_root=$home/sync
  mkdir -p "$home/$data_dir" "$sync_root"
  cp "$KVL_STALL_LIBRARY_FILE" "$home/$data_dir/library.jsonl"
  printf '{"tavroRoot":"%s"}\n' "$sync_root" >"$home/$data_dir/settings.json"
  KVL_STALL_PROBE=1 "$program" >"$home/stdout.log" 2>"$home/stderr.log" &
  pid=$!
  started=$(now_ms)

  # The join: the first flush, then the read that ends it.
  join_at=$(wait_for ' invoke tavsync_read' "$started" 120) || fail "no join"
  wrote=$(wait_for ' answer tavsync_write ok' "$join_at" 120) || fail "no first flush"
  joined=$(wait_for ' answer tavsync_read ok' "$wrote" 120) || fail "no read after the first flush"
  # Quiet: the library saved and nothing but the poll's signature asked for 3 s.
  for ((i = 0; i < 300; i++)); do
    last=$(awk '$2 == "invoke" && $3 != "tavsync_sig" {t = $1} END {printf "%d", t}' "$KVL_TRACE_FILE")
    (($(now_ms) - last > 3000)) && break
    sleep 0.1
  done
  join_main=$(longest main "$join_at" "$(($(now_ms) - 3000))")
  # The page idle too: no frame or timer gap of the page for 3 s (it may still be working
  # through what the join loaded without asking the store anything), so the floor is the
  # machine's noise, not the tail of the join.
  for ((i = 0; i < 600; i++)); do
    last=$(awk '$2 == "stall" && ($3 == "raf" || $3 == "timer") {t = $1} END {printf "%d", t}' "$KVL_TRACE_FILE")
    (($(now_ms) - last > 3000)) && break
    sleep 0.1
  done
  quiet_from=$(now_ms)
  sleep 4
  floor_main=$(longest main "$quiet_from" "$(now_ms)")
  floor_raf=$(longest raf "$quiet_from" "$(now_ms)")

  # Another device renames one record.
  log=$sync_root/apps/kvl/library/log
  planted=$(now_ms)
  stamp=$(date -u -d "@$((planted / 1000 + 60))" +%Y-%m-%dT%H:%M:%S.000Z)
  {
    echo '{"tavro":"log","v":1,"ds":"kvl.library","dev":"other-pc-7k2q"}'
    printf '{"r":"%s","f":"name","v":"renamed elsewhere","t":"%s/0000/other-pc-7k2q"}\n' "$renamed" "$stamp"
  } >"$log/other-pc-7k2q.jsonl.tmp"
  mv "$log/other-pc-7k2q.jsonl.tmp" "$log/other-pc-7k2q.jsonl"
  asked=$(wait_for ' invoke tavsync_read' "$planted" 30) || fail "no pass after the rename"
  answered=$(wait_for ' answer tavsync_read ok' "$asked" 60) || fail "no read answer"
  sleep 8
  pass_main=$(longest main "$asked" "$((answered + 8000))")
  pass_raf=$(longest raf "$answered" "$((answered + 8000))")
  pass_timer=$(longest timer "$answered" "$((answered + 8000))")
  saved=$(first_at ' answer store_write ok' "$answered")
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
  line="round $round: main join=${join_main} pass=${pass_main} floor=${floor_main} | page frame=${pass_raf} timer=${pass_timer} floor=${floor_raf} | read answered +$((answered - asked)) ms, library saved $([[ -n $saved ]] && echo yes || echo no)"
  echo "$line"
  # Where the time went: the trace from the join on, times from the pass's read.
  cp "$KVL_TRACE_FILE" "$build/stall-trace-$round.log"
  results+=("$pass_main $pass_raf $join_main $floor_raf")
  kvl_end_run
  trap - EXIT
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%s\n' "${results[@]}" | awk -v load="$load" '
  {if ($1 > m) m = $1; if ($2 > r) r = $2; if ($3 > j) j = $3; if ($4 > f) f = $4}
  END {
    printf "longest window-thread stall at the pass: %d ms (goal 50), at the join: %d ms (goal 50)\n", m, j
    printf "longest page frame gap within 8 s of the read: %d ms (goal 100, and at most 1.5 x the idle floor %d ms); load %s\n", r, f, load
  }'
