#!/usr/bin/env bash
# The widget's idle CPU, memory and start-up time beside a bare WebKitGTK window of the same kind
# (transparent window, transparent web view, one small page), in one run; see measure.py:
#   bash scripts/with-display.sh bash bench/window/measure.sh [build-dir] [seconds] [runs]
# `seconds` is the time of the second memory reading (the idle CPU is measured from 10 s to it),
# `runs` the number of timed starts of each. Needs a display with a compositor (with-display.sh
# gives one), a built widget and the tests' fake Codex app-server (built with the tests).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
settle=${2:-60}
runs=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

widget="$build/src/app/vantor-customer"
codex="$build/tests/fake_codex_app_server"
[ -x "$widget" ] || { echo "no widget at $widget" >&2; exit 1; }
[ -x "$codex" ] || { echo "no fake Codex app-server at $codex" >&2; exit 1; }
cc -O2 -o "$work/bare_webkit" bench/window/bare_webkit.c $(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -o "$work/first_frame" bench/window/first_frame.c $(pkg-config --cflags --libs x11)

python3 bench/window/measure.py --widget "$widget" --codex "$(realpath "$codex")" \
  --bare "$work/bare_webkit" --poller "$work/first_frame" --settle "$settle" --runs "$runs" "$@"
