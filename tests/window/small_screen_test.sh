#!/usr/bin/env bash
# On a screen smaller than the default window (1280 x 800, no panels under Xvfb) the window opens
# no larger than the screen, and the size saved at close is that size. A size and place saved on a
# larger screen are fitted into this one as well.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
export KVL_XVFB_SCREEN=1280x800x24
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() {
  echo "FAIL: $*" >&2
  [[ -f $home/stderr.log ]] && { echo "--- program stderr"; tail -n 40 "$home/stderr.log"; } >&2
  exit 1
}

# run_once: starts the program, waits for a command round trip and closes it.
run_once() {
  : >"$KVL_TRACE_FILE"
  "$program" >"$home/stdout.log" 2>"$home/stderr.log" &
  pid=$!
  kvl_wait_for_trace ' answer ' "a command round trip"
  kvl_stop_program
}

state=$home/.config/com.brindlewood.kinvale/.window-state.json
run_once
[[ -f $state ]] || fail "no window state saved in $state"
grep -q '"width":1280' "$state" || fail "the window is not as wide as the screen: $(cat "$state")"
grep -q '"height":800' "$state" || fail "the window is not as tall as the screen: $(cat "$state")"
echo "ok: the first window fits a 1280 x 800 screen"

# Closed at 1320 x 860 + 300 + 170 on a 1920 x 1200 screen.
printf '%s' '{"main":{"fullscreen":false,"height":860,"maximized":false,"width":1320,"x":300,"y":170}}' >"$state"
run_once
for field in '"width":1280' '"height":800' '"x":0' '"y":0'; do
  grep -q "$field" "$state" || fail "a size saved on a larger screen is not fitted ($field): $(cat "$state")"
done
echo "ok: a size and place saved on a larger screen fit a 1280 x 800 screen"
