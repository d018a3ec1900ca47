#!/usr/bin/env bash
# Enter in the real window presses the focused button of a confirm dialog. The library holds three
# folders; each question comes from its tile's menu (a right click, ↑ to a row, Enter). The Enter
# that chose the row opens the question without answering it. In the first "삭제할까요?" Tab
# reaches 취소 and Enter presses it: the folder stays. In the second, Shift+Tab twice (WebKitGTK's
# ISO_Left_Tab, which the page sees as "Unidentified") goes round inside the dialog to 취소: the
# folder stays. In "이름 변경", with a new name typed, Shift+Tab twice reaches 취소 too: the name
# stays. In the last, Tab twice reaches 삭제 and Enter deletes that folder. The keys are real
# (XTEST) presses, as WebKitGTK turns them into focus moves and clicks itself.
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
{"id":"stay-folder","parent":null,"rank":"3","kind":"folder","name":"둘 폴더"}
EOF

kvl_start_first_window

# The three tiles at the top of the library page, in the first window's size.
keep_tile=(370 162)
gone_tile=(655 162)
stay_tile=(370 236)

# from_tile DX DY UPS KEY TIMES [TEXT]: opens the menu of the tile at (DX, DY) in the window,
# chooses the row UPS rows above its end, types TEXT into the question's field when given, then
# presses KEY TIMES times and Enter.
from_tile() {
  xdotool mousemove $((X + $1)) $((Y + $2)) click 3
  sleep 0.5
  xdotool key --delay 100 $(printf 'Up %.0s' $(seq "$3"))
  sleep 0.2
  xdotool key Return
  sleep 0.5
  if [[ -n ${6:-} ]]; then
    xdotool key ctrl+a
    xdotool type --delay 50 "$6"
    sleep 0.2
  fi
  for ((t = 0; t < $5; t++)); do
    xdotool key "$4"
    sleep 0.2
  done
  import -window root "$artifacts/window-dialog-keys-$3-$4-$5.png" || true
  xdotool key Return
  sleep 0.5
}

# No window manager under Xvfb: a click on an empty part of the library gives the window the
# keyboard.
xdotool mousemove $((X + 700)) $((Y + 600)) click 1
sleep 0.3
from_tile "${keep_tile[@]}" 1 Tab 1
from_tile "${stay_tile[@]}" 1 shift+Tab 2
# "이름 바꾸기" is the fourth row from the end, above 옮기기, 내보내기 and 삭제.
from_tile "${stay_tile[@]}" 4 shift+Tab 2 renamed
from_tile "${gone_tile[@]}" 1 Tab 2

for ((i = 0; i < 400; i++)); do
  grep -q '"gone-folder"' "$data/library.jsonl" || break
  kill -0 "$pid" 2>/dev/null || fail "kinvale ended before the delete was saved"
  sleep 0.1
done
kvl_stop_program
grep -q '"keep-folder"' "$data/library.jsonl" || fail "the first folder was deleted: Enter on 취소 or on the menu's row confirmed"
grep -q '"stay-folder"' "$data/library.jsonl" || fail "Shift+Tab twice and Enter deleted the folder: the focus left the dialog"
grep -q 'renamed' "$data/library.jsonl" && fail "Shift+Tab twice and Enter renamed the folder: the focus left the dialog"
grep -q '"gone-folder"' "$data/library.jsonl" && fail "Enter on the focused 삭제 did not delete the folder"
echo "ok: Enter pressed the focused 취소 after Tab and after Shift+Tab, then the focused 삭제"
