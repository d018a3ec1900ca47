#!/usr/bin/env bash
# Plays a saved two-track queue in the real program under Xvfb: the fake YouTube's player stand-in
# plays a short WAV in a real media element inside the loopback player frame. Space (pressed with
# xdotool) starts the first track; it ends, the second starts by itself without any gesture.
# "track-log.json" must then read "auto-next", then "started", and no "reload".
set -euo pipefail
program=$(realpath "$1")
fake_youtube=$(realpath "$2")
source "$(dirname "$0")/window_env.sh"
artifacts=$(kvl_artifacts_dir "${3:-test-artifacts}")
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() {
  echo "FAIL: $*" >&2
  [[ -f ${data:-}/track-log.json ]] && { echo "--- track-log.json"; cat "$data/track-log.json"; } >&2
  [[ -f $home/stderr.log ]] && { echo "--- program stderr"; tail -n 40 "$home/stderr.log"; } >&2
  exit 1
}

"$fake_youtube" --port 0 --embed-media >"$home/fake.log" 2>&1 &
helper=$!
for ((i = 0; i < 100; i++)); do
  grep -q '^listening on ' "$home/fake.log" 2>/dev/null && break
  sleep 0.1
done
base=$(sed -n 's/^listening on //p' "$home/fake.log")
[[ -n $base ]] || fail "fake-youtube did not start"

data=$home/.local/share/com.brindlewood.kinvale
mkdir -p "$data"
track() {
  printf '{"key":"k%s","videoId":"%s","title":"Track %s","channel":"Ch","thumb":"%s/thumbs/%s.svg","src":{"kind":"search","name":"test"}}' \
    "$1" "$1" "$1" "$base" "$1"
}
printf '{"tracks":[%s,%s],"order":[0,1],"pos":0,"queued":0,"title":"Two","time":0,"duration":0}' \
  "$(track kvlTrack001)" "$(track kvlTrack002)" >"$data/queue.json"

"$program" --endpoint "youtube=$base" --endpoint "ytimg=$base" --endpoint "ytembed=$base" \
  >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!

# The interface is up once player_port has answered; give the frame a moment to report ready.
kvl_wait_for_trace 'answer player_port' "a player_port answer"
sleep 3

# No window manager under Xvfb: a click on an empty part of the library gives the window the
# keyboard, then a real (XTEST) key press.
window=$(xdotool search --sync --limit 1 --name 'KVL Kinvale')
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 700)) $((Y + 600)) click 1
sleep 0.3
xdotool key space

# A loaded machine can take long to start the embedded player; allow a minute.
for ((i = 0; i < 600; i++)); do
  grep -q '"started"' "$data/track-log.json" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "kinvale-test ended during playback"
  sleep 0.1
done
import -window root "$artifacts/window-player.png" || true
log=$(tr -d ' \n' <"$data/track-log.json" 2>/dev/null || true)
[[ $log == *'"kind":"auto-next","from":"kvlTrack001","to":"kvlTrack002"'* ]] ||
  fail "no automatic move to the second track"
[[ $log == *'"kind":"started","v":"kvlTrack002","why":"auto-next"'* ]] ||
  fail "the second track did not start by itself"
[[ $log != *'"reload"'* ]] || fail "the watchdog had to reload the track"
first=${log%%'"started"'*}
[[ $first == *'"auto-next"'* ]] || fail "\"started\" came before \"auto-next\""

kvl_stop_program
echo "ok: auto-next, then started, no reload; screenshot at $artifacts/window-player.png"
