#!/usr/bin/env bash
# Runs a command on a private Xvfb display with a compositing manager, inside a private D-Bus session.
set -euo pipefail

for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
: "${display:?no free X display}"

runtime=$(mktemp -d)
chmod 700 "$runtime"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${comp_pid:-}" ] && kill "$comp_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

export DISPLAY="$display"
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
