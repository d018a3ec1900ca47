# Set-up shared by the real-window tests; sourced after `set -euo pipefail`.

# kvl_in_xvfb "$0" "$@": runs the calling script again inside Xvfb and a D-Bus session (once).
kvl_in_xvfb() {
  if [[ -z ${KVL_IN_XVFB:-} ]]; then
    export KVL_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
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
