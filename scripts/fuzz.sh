#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs each
# for the given number of seconds (default 20), starting from its committed seeds.
#   bash scripts/fuzz.sh [seconds] [target-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
filter=${2:-}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_FUZZ=ON -DVANTOR_WERROR=ON \
  -DVANTOR_GUI=OFF -DVANTOR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"${FUZZ_JOBS:-$(nproc)}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  work="build-fuzz/corpus/$name"
  mkdir -p "$work" "build-fuzz/artifacts/$name"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1200000 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name/" "$work" $seeds \
      >"build-fuzz/$name.log" 2>&1; then
    echo "FAILED: $name (see build-fuzz/$name.log)"
    tail -n 40 "build-fuzz/$name.log"
    status=1
  fi
  grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::average_exec_per_sec|cov:' \
    "build-fuzz/$name.log" | tail -n 3
done
exit $status
