# Set-up shared by the real-window tests and bench/startup.sh; sourced after `set -euo pipefail`.

# kvl_in_xvfb "$0" "$@": runs the calling script again inside Xvfb and a D-Bus session (once).
kvl_in_xvfb() {
  if [[ -z ${KVL_IN_XVFB:-} ]]; then
    export KVL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 ${KVL_XVFB_SCREEN:-1600x1000x24}" dbus-run-session -- "$@"
  fi
}

# kvl_fresh_home DIR: DIR becomes an empty home folder for the program, with the trace file in it.
kvl_fresh_home() {
  export HOME=$1
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
  export XDG_RUNTIME_DIR=$1/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export KVL_TRACE_FILE=$1/trace.log
  # Xvfb has no GPU buffers to share with the web process; draw through shared memory.
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
}

# kvl_artifacts_dir DIR: makes DIR and prints its absolute path.
kvl_artifacts_dir() {
  mkdir -p "$1"
  realpath "$1"
}

# kvl_fresh_run: an empty home folder in $home (see kvl_fresh_home), removed at exit, when the
# program in $pid is killed and the helper process in $helper (if any) stopped as well.
kvl_fresh_run() {
  home=$(mktemp -d)
  pid=
  helper=
  trap kvl_end_run EXIT
  kvl_fresh_home "$home"
}
kvl_end_run() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  [[ -n $helper ]] && kill -TERM "$helper" 2>/dev/null || true
  rm -rf "$home"
}

# kvl_wait_for_trace PATTERN WHAT: waits up to 40 s for PATTERN in the trace file while the
# program in $pid runs; calls the script's `fail` otherwise.
kvl_wait_for_trace() {
  local i
  for ((i = 0; i < 400; i++)); do
    grep -q "$1" "$KVL_TRACE_FILE" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "$(basename "$program") ended before $2"
    sleep 0.1
  done
  fail "no $2 within 40 s"
}

# kvl_wait_until_quiet QUIET LIMIT: waits until no trace line came for QUIET tenths of a second,
# at most LIMIT tenths: the interface has settled.
kvl_wait_until_quiet() {
  local last=-1 quiet=0 lines i
  for ((i = 0; i < $2 && quiet < $1; i++)); do
    lines=$(wc -l <"$KVL_TRACE_FILE")
    if [[ $lines == "$last" ]]; then quiet=$((quiet + 1)); else quiet=0; fi
    last=$lines
    sleep 0.1
  done
}

# kvl_start_first_window ARGS...: starts $program with ARGS on a fresh home, waits until the
# library is read and the page has settled, and sets $pid, $window and its geometry (X, Y, WIDTH,
# HEIGHT); the first start's window is 1320 x 860, which the tests' coordinates assume.
kvl_start_first_window() {
  "$program" "$@" >"$home/stdout.log" 2>"$home/stderr.log" &
  pid=$!
  kvl_wait_for_trace ' answer store_read ok' "the library read"
  # The page is drawn once no request came for 2 s (at most 40 s).
  kvl_wait_until_quiet 20 400
  window=$(xdotool search --onlyvisible --limit 1 --pid "$pid") || fail "no visible window"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ((WIDTH == 1320 && HEIGHT == 860)) || fail "the window is ${WIDTH} x ${HEIGHT}, not the first start's size"
}

# kvl_stop_program: SIGTERM to $pid; calls `fail` unless the program exits with status 0.
kvl_stop_program() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  [[ $status -eq 0 ]] || fail "$(basename "$program") exited with status $status after SIGTERM"
}

# kvl_fail MESSAGE: says why, shows the trace and the program's last errors, and ends the test.
kvl_fail() {
  echo "FAIL: $*" >&2
  [[ -f $home/trace.log ]] && { echo "--- trace"; cat "$home/trace.log"; } >&2
  [[ -f $home/stderr.log ]] && { echo "--- program stderr"; tail -n 40 "$home/stderr.log"; } >&2
  exit 1
}
