#!/usr/bin/env bash
# Enter in the real window presses the focused button of a confirm dialog. The library holds two
# folders; each is deleted from its tile's menu (a right click, ↑ to its last row "삭제", Enter).
# The Enter that chose the row opens "삭제할까요?" without answering it. In the first question
# Tab reaches 취소 and Enter presses it: the dialog closes and the folder stays. In the second, Tab twice reaches 삭제 and Enter deletes that folder. The keys are
# real (XTEST) presses, as WebKitGTK turns them into focus moves and clicks itself.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
artifacts=$(kvl_artifacts_dir "${2:-test-artifacts}")
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() { kvl_fail "$@"; }

data=$home/.local/share/com.brindlewood.kinvale
mkdir -p "$data"
cat >"$data/library.jsonl" <<'EOF'
{"t":"lib","app":"brindle-wood","kind":"kinvale","version":3}
{"id":"keep-folder","parent":null,"rank":"1","kind":"folder","name":"남길 폴더"}
{"id":"gone-folder","parent":null,"rank":"2","kind":"folder","name":"지울 폴더"}
EOF

"$program" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!
kvl_wait_for_trace ' answer store_read ok' "the library read"
# The tiles are drawn once no request came for 2 s (at most 40 s).
kvl_wait_until_quiet 20 400

window=$(xdotool search --onlyvisible --limit 1 --pid "$pid") || fail "no visible window"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The two tiles at the top of the library page, in the first window's size (1320 x 860).
((WIDTH == 1320 && HEIGHT == 860)) || fail "the window is ${WIDTH} x ${HEIGHT}, not the first start's size"
keep_tile=(370 162)
gone_tile=(655 162)

# delete_from_tile DX DY TABS: opens the menu of the tile at (DX, DY) in the window, chooses
# "삭제", then presses Tab TABS times and Enter.
delete_from_tile() {
  xdotool mousemove $((X + $1)) $((Y + $2)) click 3
  sleep 0.5
  xdotool key Up
  sleep 0.2
  xdotool key Return
  sleep 0.5
  for ((t = 0; t < $3; t++)); do
    xdotool key Tab
    sleep 0.2
  done
  import -window root "$artifacts/window-dialog-keys-$3.png" || true
  xdotool key Return
  sleep 0.5
}

# No window manager under Xvfb: a click on an empty part of the library gives the window the
# keyboard.
xdotool mousemove $((X + 700)) $((Y + 600)) click 1
sleep 0.3
delete_from_tile "${keep_tile[@]}" 1
delete_from_tile "${gone_tile[@]}" 2

for ((i = 0; i < 400; i++)); do
  grep -q '"gone-folder"' "$data/library.jsonl" || break
  kill -0 "$pid" 2>/dev/null || fail "kinvale ended before the delete was saved"
  sleep 0.1
done
kvl_stop_program
grep -q '"keep-folder"' "$data/library.jsonl" || fail "the first folder was deleted: Enter on 취소 or on the menu's row confirmed"
grep -q '"gone-folder"' "$data/library.jsonl" && fail "Enter on the focused 삭제 did not delete the folder"
echo "ok: Enter pressed the focused 취소, then the focused 삭제"
