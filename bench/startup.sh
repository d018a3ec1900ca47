#!/usr/bin/env bash
# Start-up cost of the real program against a bare webview (build/bare-webview): runs the two
# in turn under one Xvfb with an empty home folder each time, and reports min/median/max of the
# time from exec to the page's first command and of the proportional memory (PSS) of the whole
# process tree (program, web and network processes) once idle, 10 s after start, with ratios.
# For kinvale it also reports the time until the interface shows its frame in place of the
# splash (it then sets the window title), which has no counterpart in the bare webview.
# Usage: bench/startup.sh <build-dir> [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
program=$build/kinvale
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }

# The same Xvfb and home-folder set-up as the real-window tests.
source "$(dirname "$0")/../tests/window/window_env.sh"
kvl_in_xvfb "$0" "$build" "$runs"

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


stats() { sort -n | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print a[1], m, a[NR]}'; }

# One start of `$1`: prints "<ms to the first command> <ms to the frame or -> <PSS MiB> <detail>".
run_once() {
  local program=$1 home pid first="" start
  home=$(mktemp -d)
  kvl_fresh_home "$home"
  start=$(now_ms)
  "$program" >/dev/null 2>"$home/stderr.log" &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    first=$(awk '$2 == "invoke" {print $1; exit}' "$home/trace.log" 2>/dev/null || true)
    [[ -n $first ]] && break
    sleep 0.05
  done
  if [[ -z $first ]]; then
    echo "$(basename "$program"): no command within 30 s" >&2
    kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
    return 1
  fi
  # Idle: 10 s after start, and no request for two seconds.
  local last_size=-1 quiet=0 size
  while ((quiet < 20 || $(now_ms) - start < 10000)); do
    size=$(wc -l <"$home/trace.log")
    if [[ $size == "$last_size" ]]; then quiet=$((quiet + 1)); else quiet=0; fi
    last_size=$size
    sleep 0.1
  done
  local total=0 detail="" kib
  for p in $(tree "$pid"); do
    kib=$(pss_kib "$p")
    total=$((total + kib))
    detail+=" $(cat /proc/"$p"/comm 2>/dev/null || echo "?")=$((kib / 1024))MiB"
  done
  local frame
  frame=$(awk '$2 == "shell" && $3 == "window_set_title" {print $1; exit}' "$home/trace.log")
  echo "$((first - start)) $([[ -n $frame ]] && echo $((frame - start)) || echo -) $((total / 1024))$detail"
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$home"
}

bare=$build/bare-webview
[[ -x $bare ]] || { echo "no bare webview at $bare" >&2; exit 1; }
declare -A times pss frames
for ((run = 1; run <= runs; run++)); do
  # Alternate, so a busier moment of the machine hits both alike.
  for exe in "$bare" "$program"; do
    name=$(basename "$exe")
    read -r ms frame_ms mib detail < <(run_once "$exe")
    echo "run $run $name: first command after $ms ms; frame after $frame_ms ms; PSS $mib MiB:$detail"
    [[ $frame_ms == - ]] || frames[$name]+="$frame_ms "
    times[$name]+="$ms "
    pss[$name]+="$mib "
  done
done

for name in bare-webview kinvale; do
  read -r lo mid hi < <(printf '%s\n' ${times[$name]} | stats)
  read -r plo pmid phi < <(printf '%s\n' ${pss[$name]} | stats)
  echo "$name: exec to first command min/median/max $lo/$mid/$hi ms; idle PSS $plo/$pmid/$phi MiB"
done
if [[ -n ${frames[kinvale]:-} ]]; then
  read -r lo mid hi < <(printf '%s\n' ${frames[kinvale]} | stats)
  echo "kinvale: exec to frame shown min/median/max $lo/$mid/$hi ms"
fi
read -r _ bare_ms _ < <(printf '%s\n' ${times[bare-webview]} | stats)
read -r _ kvl_ms _ < <(printf '%s\n' ${times[kinvale]} | stats)
read -r _ bare_mib _ < <(printf '%s\n' ${pss[bare-webview]} | stats)
read -r _ kvl_mib _ < <(printf '%s\n' ${pss[kinvale]} | stats)
awk -v k="$kvl_ms" -v b="$bare_ms" 'BEGIN {printf "start-up ratio kinvale / bare (medians): %.2f\n", k / b}'
echo "idle PSS kinvale - bare (medians): $((kvl_mib - bare_mib)) MiB"
