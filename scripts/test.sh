#!/usr/bin/env bash
# Builds everything and runs every test: the unit and functional tests, the same C++ tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the page tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# House rules: includes and imports go one way.
bash scripts/layer_check.sh --self-test
bash scripts/layer_check.sh .

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_GUI=OFF -DVANTOR_BENCH=OFF -DVANTOR_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 | tee build/ctest.log
bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300 | tee build-asan/ctest.log

# Every parser of outside input under libFuzzer for a short fixed time.
bash scripts/fuzz.sh 20 | tee build/fuzz.log

rm -f build/page-test.log
if [ -f page/package.json ]; then
  (cd page && bash ../scripts/with-display.sh npm test --silent) | tee build/page-test.log
fi

# One closing line over everything that ran (each step above stops the script on a failure).
passed=$(grep -h -oE 'tests failed out of [0-9]+' build/ctest.log build-asan/ctest.log | awk '{n += $NF} END {print n + 0}')
fuzzed=$(grep -c '^== ' build/fuzz.log || true)
paged=$(grep -h -oE '^ℹ pass [0-9]+' build/page-test.log 2>/dev/null | awk '{n += $NF} END {print n + 0}')
echo "tests: $((passed + fuzzed + paged)) passed, 0 failed"
