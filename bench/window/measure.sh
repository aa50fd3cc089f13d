#!/usr/bin/env bash
# Start-up time to a visible window and the process tree's memory after a settling time, for
# the widget and for a bare WebKitGTK window, in the same run:
#   bash scripts/with-display.sh bash bench/window/measure.sh [build-dir] [seconds] [runs]
# Needs a display (with-display.sh gives one) and a built widget.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
settle=${2:-60}
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/bare_webkit" bench/window/bare_webkit.c $(pkg-config --cflags --libs webkit2gtk-4.1)
widget="$build/src/app/vantor-customer"
[ -x "$widget" ] || { echo "no widget at $widget" >&2; exit 1; }

now_ms() { date +%s%3N; }

# Waits until a window with this exact title is viewable; prints the milliseconds taken.
time_to_visible() {
  local title=$1 start=$2
  for _ in $(seq 1 3000); do
    if xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo $(($(now_ms) - start))
      return 0
    fi
    sleep 0.01
  done
  echo "timeout"
}

# Proportional set size and private memory (USS) of a process and all its descendants, in
# KiB: "pss uss". PSS shares common pages among every process that maps them (other WebKit
# processes on the machine lower it), the private part does not depend on them.
tree_pss() {
  local pids=$1 all=$1 next
  while [ -n "$pids" ]; do
    next=$(for p in $pids; do pgrep -P "$p" || true; done | tr '\n' ' ')
    all="$all $next"
    pids=$next
  done
  for p in $all; do
    awk '/^Pss:/ {pss = $2} /^Private_(Clean|Dirty):/ {uss += $2} END {print pss + 0, uss + 0}' \
      "/proc/$p/smaps_rollup" 2>/dev/null || true
  done | awk '{p += $1; u += $2} END {print p + 0, u + 0}'
}

# One start of a program in a fresh home: prints "ms pss_kib uss_kib" (memory only when asked).
run_once() {
  local title=$1 with_pss=$2
  shift 2
  local home="$work/home-$RANDOM"
  mkdir -p "$home"
  local start
  start=$(now_ms)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" "$@" >/dev/null 2>&1 &
  local pid=$!
  local ms
  ms=$(time_to_visible "$title" "$start")
  local pss=""
  if [ "$with_pss" = yes ]; then
    sleep "$settle"
    pss=$(tree_pss "$pid")
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The next start is timed by its window's title: wait until this one's window is gone.
  for _ in $(seq 1 1000); do
    xwininfo -name "$title" >/dev/null 2>&1 || break
    sleep 0.01
  done
  # Let the web processes go before the next start.
  sleep 1
  echo "$ms $pss"
}

report() {
  local name=$1 title=$2
  shift 2
  local times=()
  for _ in $(seq 1 "$runs"); do
    times+=("$(run_once "$title" no "$@" | awk '{print $1}')")
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  local pss uss
  read -r _ pss uss < <(run_once "$title" yes "$@")
  echo "$name: start to visible (ms, $runs runs, sorted): $sorted| after ${settle}s: PSS $((pss / 1024)) MiB, private $((uss / 1024)) MiB"
}

report "widget" "Vantor" "$widget"
report "bare WebKitGTK window, no GPU compositing" "Bare WebKit" "$work/bare_webkit" --no-accel
report "bare WebKitGTK window, WebKit's defaults (GPU compositing, as the widget's window)" "Bare WebKit" "$work/bare_webkit"
