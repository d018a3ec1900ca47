#!/usr/bin/env bash
# Start-up cost of the real program: runs build/kinvale under Xvfb with an empty home folder
# several times and reports the median time from exec to the interface's first command, and
# the proportional memory (PSS) of the whole process tree (program, web and network
# processes) once the interface is idle.
# Usage: bench/startup.sh <build-dir> [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
program=$build/kinvale
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }

if [[ -z ${KVL_IN_XVFB:-} ]]; then
  export KVL_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs"
fi

export WEBKIT_DISABLE_DMABUF_RENDERER=1  # Xvfb has no GPU buffers
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

now_ms() { date +%s%3N; }

# The pid and every descendant.
tree() {
  local -a queue=("$1")
  while ((${#queue[@]})); do
    local p=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$p"
    local children
    children=$(cat /proc/"$p"/task/*/children 2>/dev/null || true)
    for c in $children; do queue+=("$c"); done
  done
}

pss_kib() { awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

times=()
pss=()
for ((run = 1; run <= runs; run++)); do
  home=$(mktemp -d)
  export HOME=$home XDG_RUNTIME_DIR=$home/run KVL_TRACE_FILE=$home/trace.log
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  start=$(now_ms)
  "$program" >/dev/null 2>"$home/stderr.log" &
  pid=$!
  first=
  for ((i = 0; i < 600; i++)); do
    first=$(awk '$2 == "invoke" {print $1; exit}' "$home/trace.log" 2>/dev/null || true)
    [[ -n $first ]] && break
    sleep 0.05
  done
  if [[ -z $first ]]; then
    echo "run $run: no command within 30 s" >&2
    kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
    exit 1
  fi
  # Idle: the interface's start-up work done and no request for two seconds.
  last_size=-1
  quiet=0
  while ((quiet < 20)); do
    size=$(wc -l <"$home/trace.log")
    if [[ $size == "$last_size" ]]; then quiet=$((quiet + 1)); else quiet=0; fi
    last_size=$size
    sleep 0.1
  done
  total=0
  detail=""
  for p in $(tree "$pid"); do
    kib=$(pss_kib "$p")
    total=$((total + kib))
    detail+=" $(cat /proc/"$p"/comm 2>/dev/null || echo "?")=$((kib / 1024))MiB"
  done
  times+=($((first - start)))
  pss+=($((total / 1024)))
  echo "run $run: first command after $((first - start)) ms; PSS $((total / 1024)) MiB:$detail"
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$home"
done

echo "median time from exec to the first command: $(printf '%s\n' "${times[@]}" | median) ms"
echo "median PSS of the process tree when idle: $(printf '%s\n' "${pss[@]}" | median) MiB"
