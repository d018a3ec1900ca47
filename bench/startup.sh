#!/usr/bin/env bash
# Start-up of the real program against a bare webview whose page draws a word of text
# (build/bare-webview), seen from outside the process: build/screen-watch starts each one under
# one Xvfb with an empty home folder and times, from exec, the window being mapped, the first
# frame that is not a flat fill (first content) and the first frame equal to the one it settles
# on (interface on screen). Once 10 s have passed and the screen and the process tree have
# settled (3 s without a frame change, a new process or a 1 % change of resident size; `idle`,
# at most 90 s) it takes the memory of the whole process tree: distinct physical pages (each
# shared page once), beside the RSS and PSS sums. The programs take turns
# in an order that rotates every round, and each round gives one ratio per pair, so a busier
# moment of the machine weighs on both sides of a ratio alike. With KVL_STARTUP_BEFORE set to
# another build of the program, it runs as one more program (before and after in one run).
# The program also starts with a library of KVL_STARTUP_LIBRARY nodes (10,000 by default, the
# library bench's generator; 0 leaves it out) in its data folder, held against the same program
# started empty: its idle memory is what the library adds.
# Usage: bench/startup.sh <build-dir> [rounds]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-9}
library_nodes=${KVL_STARTUP_LIBRARY:-10000}
root=$(cd "$(dirname "$0")/.." && pwd)
program=$build/kinvale
bare=$build/bare-webview
watch=$build/screen-watch
for exe in "$program" "$bare" "$watch"; do
  [[ -x $exe ]] || { echo "missing $exe" >&2; exit 1; }
done

# The library file, written once before the run (outside Xvfb: it needs only node).
if ((library_nodes > 0)) && [[ -z ${KVL_STARTUP_LIBRARY_FILE:-} ]]; then
  source "$root/bench/library-file.sh"
  KVL_STARTUP_LIBRARY_FILE=$(kvl_library_file "$build" "$library_nodes")
  export KVL_STARTUP_LIBRARY_FILE
fi

# The same Xvfb and D-Bus session as the real-window tests.
source "$(dirname "$0")/../tests/window/window_env.sh"
kvl_in_xvfb "$0" "$build" "$rounds"

# Started once before any timed start, so the first start does not pay for activating them.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress >/dev/null 2>&1 || echo "startup bench: no accessibility bus"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || echo "startup bench: no Secret Service"

settle_ms=10000
data_dir=.local/share/com.brindlewood.kinvale
# One start of `$1` under the watcher, with the library file `$2` (if any) in its data folder;
# prints the watcher's figures plus the trace's.
run_once() {
  local home line start
  home=$(mktemp -d)
  if [[ -n ${2:-} ]]; then
    mkdir -p "$home/$data_dir"
    cp "$2" "$home/$data_dir/library.jsonl"
  fi
  line=$( (kvl_fresh_home "$home" && "$watch" "$settle_ms" "$1" 2>"$home/stderr.log") ) || {
    echo "$(basename "$1"): $(tail -3 "$home/stderr.log")" >&2
    rm -rf "$home"
    return 1
  }
  start=$(sed -E 's/.*start=([0-9]+).*/\1/' <<<"$line")
  # From the trace: the first command, the last answer before the frame, and the frame itself.
  trace=$(awk -v s="$start" '
    $2 == "invoke" && !c {c = $1 - s}
    $2 == "shell" && $3 == "window_set_title" && !f {f = $1 - s}
    $2 == "answer" && !f {a = $1 - s}
    END {printf "command=%s steps_done=%s title=%s", c ? c : -1, a ? a : -1, f ? f : -1}' "$home/trace.log" 2>/dev/null || true)
  echo "${line% detail=*} $trace detail=${line#* detail=}"
  rm -rf "$home"
}

field() { sed -E "s/.*[ ^]$1=(-?[0-9]+).*/\1/" <<<" $2"; }
median() { sort -g | awk '{a[NR] = $1} END {if (NR) print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
range() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s-%s", lo, hi}'; }

programs=("$bare" "$program")
names=(bare kinvale)
libraries=("" "")
if [[ -n ${KVL_STARTUP_BEFORE:-} ]]; then
  programs+=("$(realpath "$KVL_STARTUP_BEFORE")")
  names+=(before)
  libraries+=("")
fi
if ((library_nodes > 0)); then
  programs+=("$program")
  names+=(library)
  libraries+=("$KVL_STARTUP_LIBRARY_FILE")
  if [[ -n ${KVL_STARTUP_BEFORE:-} ]]; then
    programs+=("$(realpath "$KVL_STARTUP_BEFORE")")
    names+=(before-library)
    libraries+=("$KVL_STARTUP_LIBRARY_FILE")
  fi
fi
count=${#programs[@]}
# The program a name's idle memory is held against: a library run against the same build empty.
declare -A empty_of=([library]=kinvale [before-library]=before)

# An untimed round first: files into the page cache, the font cache written.
for ((i = 0; i < count; i++)); do run_once "${programs[i]}" "${libraries[i]}" >/dev/null || true; done

declare -A got
for ((round = 1; round <= rounds; round++)); do
  for ((k = 0; k < count; k++)); do
    i=$(((k + round) % count))
    line=$(run_once "${programs[i]}" "${libraries[i]}") || continue
    got[$round,${names[i]}]=$line
    echo "round $round ${names[i]}: ${line% detail=*}"
    echo "    memory: ${line#* detail=}"
  done
done

# Per round, each program against the floor: first content and interface both against the bare
# page's first content (its text is its whole interface); memory as a difference in MiB.
# A start that never drew (a figure of -1) or never showed its frame leaves its pair out.
complete() { [[ -n $1 && $(field first "$1") -ge 0 && $(field interface "$1") -ge 0 ]]; }
declare -A ratios
skipped=0
for ((round = 1; round <= rounds; round++)); do
  b=${got[$round,bare]:-}
  complete "$b" || { skipped=$((skipped + 1)); continue; }
  bfirst=$(field first "$b")
  for name in "${names[@]:1}"; do
    l=${got[$round,$name]:-}
    { complete "$l" && [[ $(field title "$l") != -1 ]]; } || { skipped=$((skipped + 1)); continue; }
    ratios[$name,first]+="$(awk -v a="$(field first "$l")" -v b="$bfirst" 'BEGIN {printf "%.3f", a / b}') "
    ratios[$name,interface]+="$(awk -v a="$(field interface "$l")" -v b="$bfirst" 'BEGIN {printf "%.3f", a / b}') "
    ratios[$name,distinct]+="$((($(field distinct "$l") - $(field distinct "$b")) / 1024)) "
    ratios[$name,pss]+="$((($(field pss "$l") - $(field pss "$b")) / 1024)) "
    e=${empty_of[$name]:-}
    [[ -n $e ]] || continue
    el=${got[$round,$e]:-}
    complete "$el" || continue
    ratios[$name,added]+="$((($(field distinct "$l") - $(field distinct "$el")) / 1024)) "
  done
done

column() {  # column <name> <key> [divisor]: median over the rounds
  local xs=""
  for ((round = 1; round <= rounds; round++)); do
    [[ -n ${got[$round,$1]:-} ]] && xs+="$(field "$2" "${got[$round,$1]}") "
  done
  printf '%s\n' $xs | median | awk -v d="${3:-1}" '{printf "%.0f", $1 / d}'
}

echo
echo "start-up, exec to screen, medians of $rounds rounds (ms); memory once idle (MiB)"
printf '%-26s' ""
for name in "${names[@]}"; do printf '%15s' "$name"; done
echo
for key in map first command steps_done title interface idle; do
  printf '%-26s' "$key"
  for name in "${names[@]}"; do printf '%15s' "$(column "$name" "$key")"; done
  echo
done
for key in distinct rss pss; do
  printf '%-26s' "$key MiB"
  for name in "${names[@]}"; do printf '%15s' "$(column "$name" "$key" 1024)"; done
  echo
done
# Where the pages are: the program's own process (the first in the detail) and the web process.
process_column() {  # process_column <name> <pattern before "new=">: median MiB over the rounds
  local xs="" round
  for ((round = 1; round <= rounds; round++)); do
    [[ -n ${got[$round,$1]:-} ]] || continue
    xs+="$(sed -nE "s/.* detail=$2[^;]*new=([0-9]+)MiB.*/\1/p" <<<"${got[$round,$1]}") "
  done
  printf '%s\n' $xs | median | awk '{printf "%.0f", $1}'
}
printf '%-26s' "own process new MiB"
for name in "${names[@]}"; do printf '%15s' "$(process_column "$name" "")"; done
echo
printf '%-26s' "web process new MiB"
for name in "${names[@]}"; do printf '%15s' "$(process_column "$name" ".*WebKitWebProces:")"; done
echo
echo "(first content: first frame not a flat fill; interface: first frame equal to the settled one;"
echo " command, steps_done, title: the first bridge command, the last answer before the frame, the frame)"
echo
((skipped == 0)) || echo "left out: $skipped starts that did not draw or show their frame within $((settle_ms / 1000)) s"
for name in "${names[@]:1}"; do
  verdict() { awk -v m="$1" -v g="$2" 'BEGIN {print (m <= g) ? "met" : "missed"}'; }
  m=$(printf '%s\n' ${ratios[$name,first]} | median)
  echo "goal, $name first content / bare page drawing text: median of $(wc -w <<<"${ratios[$name,first]}") pair ratios ${m}x (range $(printf '%s\n' ${ratios[$name,first]} | range)); goal <= 1.15x $(verdict "$m" 1.15)"
  m=$(printf '%s\n' ${ratios[$name,interface]} | median)
  echo "goal, $name interface on screen / bare page drawing text: median ${m}x (range $(printf '%s\n' ${ratios[$name,interface]} | range)); goal <= 1.3x $(verdict "$m" 1.3)"
  m=$(printf '%s\n' ${ratios[$name,distinct]} | median)
  pss="PSS difference beside it: +$(printf '%s\n' ${ratios[$name,pss]} | median) MiB"
  if [[ -z ${empty_of[$name]:-} ]]; then
    echo "goal, $name idle distinct pages - bare: median +${m} MiB (range $(printf '%s\n' ${ratios[$name,distinct]} | range)); goal <= +50 MiB $(verdict "$m" 50); $pss"
  else
    echo "$name idle distinct pages - bare: median +${m} MiB (range $(printf '%s\n' ${ratios[$name,distinct]} | range)); $pss"
  fi
  if [[ -n ${ratios[$name,added]:-} ]]; then
    m=$(printf '%s\n' ${ratios[$name,added]} | median)
    echo "goal, $name: idle distinct pages the $library_nodes-node library adds to ${empty_of[$name]}: median +${m} MiB (range $(printf '%s\n' ${ratios[$name,added]} | range)); goal <= +60 MiB $(verdict "$m" 60)"
  fi
done
