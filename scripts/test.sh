#!/usr/bin/env bash
# Installs what is needed; builds the whole tree with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings as errors, every header compiled on
# its own, the readers' fuzz targets beside the tests) and runs every test
# with ctest; then builds the Release tree with GCC (benchmarks too) and runs
# every test there; last runs each fuzz target of the sanitized build.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"

# One sanitized build serves the tests and the fuzz targets, so the libraries
# are compiled with sanitizers once.
build="${TX_BUILD_DIR:-$top/build/asan}"
jobs="$(nproc)"
TX_FUZZ_BUILD_DIR="$build" TX_FUZZ_WITH_TESTS=1 TX_FUZZ_STEP=build bash "$top/scripts/fuzz.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:${LSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

# Every test again on the optimised build users run, made by the other
# compiler: the sanitizers change what the optimiser does, so faults of
# optimised code show only here, and each compiler warns of its own.
release="${TX_RELEASE_BUILD_DIR:-$top/build/rel}"
cmake -S "$top" -B "$release" -DCMAKE_BUILD_TYPE=Release -DTX_WERROR=ON >/dev/null
cmake --build "$release" -j "$jobs"
(cd "$release" && ctest --output-on-failure -j "$jobs" --timeout 300)

# The readers' fuzz targets over their corpora, 8 s each unless
# TX_FUZZ_SECONDS says otherwise.
TX_FUZZ_BUILD_DIR="$build" TX_FUZZ_STEP=run TX_FUZZ_SECONDS="${TX_FUZZ_SECONDS:-8}" bash "$top/scripts/fuzz.sh"
