#!/usr/bin/env bash
# Builds the tree with clang (AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors; -O1 with line tables only, which keeps the findings'
# stacks and builds faster): every library, the editor and every reader's fuzz
# target (libFuzzer); then runs each target for a short while over its corpus
# in tests/fuzz/corpus/<target>, as many at a time as there are processors.
# New inputs go to a scratch folder, never into the corpus; a finding
# (crash, leak, timeout, out of memory) fails the run and is kept in
# <build>/findings/<target>.
#   TX_FUZZ_SECONDS     how long each target runs (default 30)
#   TX_FUZZ_TARGETS     the targets to run (default all, e.g. "cltext post")
#   TX_FUZZ_WITH_TESTS  1: the build takes in the test programs and compiles
#                       every header on its own, assertions on; it is then
#                       the sanitized build scripts/test.sh runs the tests of
#   TX_FUZZ_STEP        build: only build; run: only run the targets of a
#                       build made before; both (default)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

build="${TX_FUZZ_BUILD_DIR:-$top/build/fuzz}"
seconds="${TX_FUZZ_SECONDS:-30}"
jobs="$(nproc)"
step="${TX_FUZZ_STEP:-both}"
tests=OFF
optimise="-O1 -gline-tables-only -DNDEBUG"
if [[ "${TX_FUZZ_WITH_TESTS:-0}" == 1 ]]; then
  tests=ON
  optimise="-O1 -gline-tables-only"
fi
if [[ "$step" != run ]]; then
  cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTX_SANITIZE=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimise" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise" \
    -DTX_WERROR=ON -DTX_BUILD_BENCH=OFF -DTX_BUILD_FUZZ=ON -DTX_CHECK_HEADERS="$tests" \
    -DTX_BUILD_TESTS="$tests" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
  cmake --build "$build" -j "$jobs"
fi
[[ "$step" == build ]] && exit 0

targets="${TX_FUZZ_TARGETS:-$(cd "$top/tests/fuzz/corpus" && ls)}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export top build seconds scratch

run_target() {
  local target="$1"
  local findings="$build/findings/$target"
  local dict=()
  [[ -f "$top/tests/fuzz/$target.dict" ]] && dict=(-dict="$top/tests/fuzz/$target.dict")
  mkdir -p "$scratch/$target" "$findings"
  if "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 "${dict[@]}" \
    "$scratch/$target" "$top/tests/fuzz/corpus/$target" >"$scratch/$target.log" 2>&1; then
    local speed
    speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/$target.log")"
    echo "fuzz $target: no finding in ${seconds} s, ${speed:-?} executions a second"
    rmdir "$findings" 2>/dev/null || true
  else
    echo "fuzz $target: FINDING, kept in $findings"
    cp "$scratch/$target.log" "$findings/log.txt"
    grep -E "ERROR|runtime error|fuzz check|SUMMARY" "$scratch/$target.log" | head -20 || true
    return 1
  fi
}
export -f run_target

printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {}'
