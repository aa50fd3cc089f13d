#!/usr/bin/env bash
# Fails when a C or C++ file of the project is not as clang-format (with the project's
# .clang-format) writes it; prints each place. Usage: bash scripts/format_check.sh [ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
mapfile -t files < <(git ls-files -- '*.h' '*.cpp' '*.c' '*.h.in')
clang-format --dry-run --Werror "${files[@]}"
