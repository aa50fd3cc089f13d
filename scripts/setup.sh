#!/usr/bin/env bash
# Installs every Debian and npm package that the build and the tests need.
# Idempotent: does nothing when everything is present. Runs as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libxss-dev libx11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils xcompmgr xsettingsd dbus dunst trayer openbox
  imagemagick chromium nodejs python3
)

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page test tooling (playwright-core drives Debian's Chromium).
if [ -f page/package.json ]; then
  if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
    (cd page && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
