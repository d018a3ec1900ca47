#!/usr/bin/env bash
# Closes the real window while a store write is still running on the ordered worker (held while
# a file exists, as behind a long read of a slow folder): the window goes off the screen at once,
# the page answers once its writes have run, and the program ends only after that, so the
# library's first lines are in this device's log. A second start meanwhile waits for the first
# to finish, then opens.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() { kvl_fail "$@"; }

hold=$home/hold-writes
touch "$hold"
"$program" --hold-store-writes-while "$hold" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!

# The first start's join asks to write the built-in playlists; the write is held.
kvl_wait_for_trace ' invoke tavsync_write' "the join's write"

xdotool search --onlyvisible --pid "$pid" >/dev/null || fail "no visible window before the close"
kill -TERM "$pid"
# The window goes off the screen at once; the program must still be there to finish the write.
for ((i = 0; i < 600; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool search --onlyvisible --pid "$pid" >/dev/null || break
  sleep 0.1
done

# A start while the closed program still writes waits for it instead of being turned away.
"$program" >"$home/second-stdout.log" 2>"$home/second-stderr.log" &
helper=$!
for ((i = 0; i < 400; i++)); do
  grep -q '실행 중입니다' "$home/second-stderr.log" && fail "the second start was refused: $(cat "$home/second-stderr.log")"
  grep -q 'waiting for the closing program' "$home/second-stderr.log" && break
  kill -0 "$helper" 2>/dev/null || fail "the second start ended: $(cat "$home/second-stderr.log")"
  sleep 0.1
done
grep -q 'waiting for the closing program' "$home/second-stderr.log" || fail "the second start never reached the lock"
kill -0 "$pid" 2>/dev/null || fail "the first program ended before its held write ran"

rm -f "$hold"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "$(basename "$program") exited with status $status after SIGTERM"
grep -q ' shell window_close_ready' "$home/trace.log" || fail "the page never answered the close"

log_dir=$home/.local/share/com.brindlewood.kinvale/tavro-data/apps/kvl/library/log
compgen -G "$log_dir/*.jsonl" >/dev/null || fail "no device log: the held write never ran"
grep -q 'Best of Classic Rock' "$log_dir"/*.jsonl || fail "the device log lacks the join's write: $(cat "$log_dir"/*.jsonl)"

# Once the first is gone the second opens its window.
for ((i = 0; i < 400; i++)); do
  xdotool search --onlyvisible --pid "$helper" >/dev/null 2>&1 && break
  kill -0 "$helper" 2>/dev/null || fail "the second start ended: $(cat "$home/second-stderr.log")"
  sleep 0.1
done
xdotool search --onlyvisible --pid "$helper" >/dev/null || fail "the second start opened no window"
echo "ok: the close waited for the page and for the held store write; a start meanwhile waited for it"
