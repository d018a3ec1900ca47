#!/usr/bin/env bash
# Starts kinvale under Xvfb with an empty home folder, waits until the interface has booted
# and a command made the round trip, kills the web process and waits for the page to come
# back, takes a screenshot, closes the window with SIGTERM and checks the exit status and
# what the run left on disk.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_env.sh"
artifacts=$(kvl_artifacts_dir "${2:-test-artifacts}")
kvl_in_xvfb "$0" "$@"

kvl_fresh_run
fail() { kvl_fail "$@"; }

"$program" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!

# Booted and made a round trip: some command's answer went back to the page.
kvl_wait_for_trace ' answer ' "a command round trip"

# A web process that dies takes the page with it: the window must load it again, and the new
# page must reach native code again.
web=
for c in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
  [[ $(cat /proc/"$c"/comm 2>/dev/null) == WebKitWebProces* ]] && web=$c
done
[[ -n $web ]] || fail "no web process under kinvale"
before=$(grep -c ' invoke ' "$home/trace.log")
kill -KILL "$web"
for ((i = 0; i < 250; i++)); do
  (($(grep -c ' invoke ' "$home/trace.log") > before)) && break
  kill -0 "$pid" 2>/dev/null || fail "kinvale ended when its web process died"
  sleep 0.1
done
(($(grep -c ' invoke ' "$home/trace.log") > before)) || fail "the page did not come back after its web process died"

# Keep a picture once the interface has settled: no request for 1.5 s (at most 15 s).
kvl_wait_until_quiet 15 150
import -window root "$artifacts/window-main.png" || fail "screenshot failed"

kvl_stop_program

data=$home/.local/share/com.brindlewood.kinvale
config=$home/.config/com.brindlewood.kinvale
[[ -d $data ]] || fail "the data folder $data was not created"
state=$config/.window-state.json
[[ -f $state ]] || fail "no window state saved in $state"
grep -q '"main":{' "$state" || fail "window state has no entry for the main window: $(cat "$state")"
grep -q '"width":1320' "$state" || fail "unexpected first-start size: $(cat "$state")"
# The webview's own storage must never make the data folder look used.
if find "$data" -iname '*webkit*' -o -iname 'localstorage' -o -iname '*.sqlite*' | grep -q .; then
  fail "webview storage found in the data folder: $(ls -A "$data")"
fi
# The interface saves its settings on first start through the bridge.
[[ -f $data/settings.json ]] || fail "the interface wrote no settings.json: $(ls -A "$data")"
awk '{print $2, $3}' "$home/trace.log" | sort | uniq -c | sort -rn | head -20
echo "ok: round trip, screenshot at $artifacts/window-main.png, clean exit, state saved"
