#!/usr/bin/env bash
# Installs what is needed, builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, and runs every test with
# ctest; then builds the Release tree (benchmarks too) and runs every test there.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"

build="${TX_BUILD_DIR:-$top/build/asan}"
jobs="$(nproc)"
# Line tables only (-g1): the sanitizers' reports keep file and line, the
# build and its links are lighter.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTX_SANITIZE=ON -DTX_WERROR=ON -DTX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:${LSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

# Every test again on the optimised build users run: the sanitizers change
# what the optimiser does, so faults of optimised code show only here.
release="${TX_RELEASE_BUILD_DIR:-$top/build/rel}"
cmake -S "$top" -B "$release" -DCMAKE_BUILD_TYPE=Release -DTX_WERROR=ON >/dev/null
cmake --build "$release" -j "$jobs"
(cd "$release" && ctest --output-on-failure -j "$jobs" --timeout 300)
# The readers' fuzz targets over their corpora, 8 s each unless
# TX_FUZZ_SECONDS says otherwise.
TX_FUZZ_SECONDS="${TX_FUZZ_SECONDS:-8}" bash "$top/scripts/fuzz.sh"
