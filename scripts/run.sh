#!/usr/bin/env bash
# Installs what is needed, builds the editor (and only what it stands on:
# no tests, no benchmarks) and starts it with the given arguments (a
# definition's path, a folder, or none for the post file browser).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"

build="${TX_BUILD_DIR:-$top/build/release}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Postwright

program="$build/Postwright/Postwright"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Run the editor under a virtual display:"
  echo "  xvfb-run -a $program ${*:-}"
  exit 1
fi
exec "$program" "$@"
