#!/usr/bin/env bash
# Runs a command on a private Xvfb display with a compositing manager, inside a private D-Bus session.
set -euo pipefail

runtime=$(mktemp -d)
chmod 700 "$runtime"
# The server picks a free display number itself and writes it to fd 3, so two runs started at
# the same moment cannot take the same display.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$runtime/display" >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${comp_pid:-}" ] && kill "$comp_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  [ -s "$runtime/display" ] && break
  sleep 0.1
done
number=$(head -n 1 "$runtime/display" 2>/dev/null || true)
[ -n "$number" ] || { echo "Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xcompmgr -n >/dev/null 2>&1 &
comp_pid=$!

export XDG_RUNTIME_DIR="$runtime"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
dbus-run-session -- "$@"
