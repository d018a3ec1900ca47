#!/usr/bin/env bash
# On a screen smaller than the default window (1280 x 800, no panels under Xvfb) the window opens
# no larger than the screen, and the size saved at close is that size.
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

"$program" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!
kvl_wait_for_trace ' answer ' "a command round trip"
kvl_stop_program

state=$home/.config/com.brindlewood.kinvale/.window-state.json
[[ -f $state ]] || fail "no window state saved in $state"
grep -q '"width":1280' "$state" || fail "the window is not as wide as the screen: $(cat "$state")"
grep -q '"height":800' "$state" || fail "the window is not as tall as the screen: $(cat "$state")"
echo "ok: the first window fits a 1280 x 800 screen"
