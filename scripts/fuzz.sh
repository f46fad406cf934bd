#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a short while over its corpus
# in tests/fuzz/corpus: the definition reader, the binary and ASCII STL
# readers and the topological and face-set mesh record readers. New inputs go to a scratch
# folder, never into the corpus; a finding stops the run and is kept in the
# build folder (crash-*, leak-*, timeout-*).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

build="${TX_FUZZ_BUILD_DIR:-$top/build/fuzz}"
seconds="${TX_FUZZ_SECONDS:-45}"
cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTX_SANITIZE=ON -DTX_BUILD_BENCH=OFF -DTX_BUILD_FUZZ=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pwrfile_fuzz stlbinary_fuzz stlascii_fuzz meshtopo_fuzz meshfaceset_fuzz

fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cd "$build"
./tests/fuzz/pwrfile_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$top/tests/fuzz/pwrfile.dict" -print_final_stats=1 "$fresh" "$top/tests/fuzz/corpus/pwrfile"
# The mesh readers share the same time each, with their own scratch folders.
mesh_seconds="${TX_FUZZ_MESH_SECONDS:-20}"
for target in stlbinary stlascii meshtopo meshfaceset; do
  mkdir -p "$fresh/$target"
  ./tests/fuzz/${target}_fuzz -max_total_time="$mesh_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 "$fresh/$target" "$top/tests/fuzz/corpus/$target"
done
