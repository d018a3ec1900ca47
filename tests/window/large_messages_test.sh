#!/usr/bin/env bash
# Large requests and answers between the page and native code in a real window: the page starts
# with a library of 4,000 clips, reads it (an answer of about half a megabyte, fetched from the
# page scheme) and joins the default sync root (a first flush of the whole library, posted to
# the page scheme ahead of its message and read off the window's thread, and a read answer as
# large). Afterwards the library file holds every
# clip, nothing was kept aside, and the own log holds every record.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() {
  echo "FAIL: $*" >&2
  [[ -f $home/trace.log ]] && { echo "--- trace"; tail -n 40 "$home/trace.log"; } >&2
  [[ -f $home/stderr.log ]] && { echo "--- program stderr"; tail -n 40 "$home/stderr.log"; } >&2
  exit 1
}

data=$home/.local/share/com.brindlewood.kinvale
mkdir -p "$data"
clips=4000
{
  echo '{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}'
  for ((i = 0; i < clips; i++)); do
    printf '{"id":"clip-%05d","parent":null,"rank":"V%05dz","kind":"clip","name":"A clip with a name long enough %d","videoId":"v%010d","url":"https://www.youtube.com/watch?v=v%010d"}\n' \
      "$i" "$i" "$i" "$i" "$i"
  done
} >"$data/library.jsonl"
(($(stat -c %s "$data/library.jsonl") > 512 * 1024)) || fail "the library is too small to test large messages"

"$program" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!

kvl_wait_for_trace ' answer store_read ok' "the library read"
kvl_wait_for_trace ' reply fetched' "a large answer fetched from the page scheme"
kvl_wait_for_trace ' request kept' "a large request posted ahead of its message"
kvl_wait_for_trace ' answer tavsync_write ok' "the first flush"
for ((i = 0; i < 600; i++)); do
  [[ $(grep -c ' answer tavsync_read ok' "$home/trace.log") -ge 2 ]] && break
  kill -0 "$pid" 2>/dev/null || fail "kinvale ended before joining"
  sleep 0.1
done
[[ $(grep -c ' answer tavsync_read ok' "$home/trace.log") -ge 2 ]] || fail "no read after the first flush"
sleep 2
kvl_stop_program

grep -q ' reply missing' "$home/trace.log" && fail "the page asked for a reply that was not kept"
grep -q ' request refused' "$home/trace.log" && fail "a posted request was refused"
kept=$(grep -c '"id":"clip-' "$data/library.jsonl" || true)
((kept == clips)) || fail "the library file holds $kept of $clips clips"
if ls "$data" | grep -qi 'bad\|unreadable\|kept'; then fail "something was kept aside: $(ls "$data")"; fi
logs=$(find "$home" -path '*/apps/kvl/library/log/*.jsonl' -not -path '*/_history/*')
[[ $(wc -l <<<"$logs") -eq 1 && -n $logs ]] || fail "expected one own log, found: $logs"
records=$(grep -c '"r":"clip-' "$logs")
((records >= clips)) || fail "the own log holds $records record lines for $clips clips"
echo "ok: $(grep -c ' request kept' "$home/trace.log") requests posted, $(grep -c ' reply fetched' "$home/trace.log") answers fetched, first flush of $records lines, library intact"
