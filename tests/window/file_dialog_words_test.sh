#!/usr/bin/env bash
# The library's file export and import open the system's file chooser in the program's words, on
# a system whose language is Korean: the titles "내보내기" and "가져오기", the buttons "저장" or
# "열기" and "취소", and the filter "Library". The chooser's title is read from the X window,
# its buttons and filters from the dialog's own widgets (kinvale-test --note-dialogs), which then
# cancels it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
artifacts=$(kvl_artifacts_dir "${2:-test-artifacts}")
# Korean as the system's language: the Korean locale where it is installed, Korean messages on
# the neutral UTF-8 one otherwise. GTK's own words would follow it; the program's must not need to.
if locale -a 2>/dev/null | grep -qix 'ko_KR.utf-\?8'; then
  export LANG=ko_KR.UTF-8
else
  export LANG=C.UTF-8
fi
export LANGUAGE=ko
unset LC_ALL LC_MESSAGES GTK_USE_PORTAL
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() { kvl_fail "$@"; }
notes=$home/dialogs.txt

kvl_start_first_window --note-dialogs "$notes"

# The library page's "더 보기" button, in the first window's size.
more=(850 67)

# choose_from_more UPS: opens the library's "더 보기" menu and chooses the row UPS rows up from
# the bottom (the highlight starts at none; ↑ goes to the last row first).
choose_from_more() {
  xdotool mousemove $((X + more[0])) $((Y + more[1])) click 1
  sleep 0.5
  for ((u = 0; u < $1; u++)); do
    xdotool key Up
    sleep 0.2
  done
  xdotool key Return
}

# expect_chooser N TITLE NOTE SHOT: waits for the N-th noted dialog, checks the X window of that
# title and the note, keeps a picture, then lets the chooser be cancelled and waits for the answer.
expect_chooser() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ $(wc -l <"$notes" 2>/dev/null || echo 0) -ge $1 ]] && break
    kill -0 "$pid" 2>/dev/null || fail "kinvale ended before the chooser \"$2\" opened"
    sleep 0.1
  done
  local note
  note=$(sed -n "${1}p" "$notes" 2>/dev/null)
  [[ -n $note ]] || fail "no file chooser opened for \"$2\" within 30 s"
  xdotool search --onlyvisible --pid "$pid" --name "^$2\$" >/dev/null ||
    fail "no window titled \"$2\"; the chooser noted: $note"
  import -window root "$artifacts/$4" || true
  [[ $note == "$3" ]] || fail "the chooser for \"$2\" shows \"$note\", not \"$3\""
  local answers
  answers=$(grep -c ' answer dialog_' "$KVL_TRACE_FILE" || true)
  touch "$notes.close"
  for ((i = 0; i < 300; i++)); do
    (($(grep -c ' answer dialog_' "$KVL_TRACE_FILE" || true) > answers)) && break
    sleep 0.1
  done
  rm -f "$notes.close"
  (($(grep -c ' answer dialog_' "$KVL_TRACE_FILE" || true) > answers)) ||
    fail "the cancelled chooser \"$2\" gave the page no answer"
}

# No window manager under Xvfb: a click on an empty part of the library gives the window the
# keyboard.
xdotool mousemove $((X + 700)) $((Y + 600)) click 1
sleep 0.3
choose_from_more 2
expect_chooser 1 내보내기 "title=내보내기 buttons=저장,취소 filters=Library" window-export-chooser.png
choose_from_more 3
expect_chooser 2 가져오기 "title=가져오기 buttons=열기,취소 filters=Library" window-import-chooser.png

kvl_stop_program
echo "ok: $(tr '\n' ';' <"$notes")"
