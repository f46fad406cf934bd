#!/usr/bin/env bash
# Runs a command on a virtual display of its own (1280 x 1024). Xvfb picks a
# free display number itself, so tests started in parallel never race for one.
set -uo pipefail
dir="$(mktemp -d)"
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
# Blocks until the server is ready; empty when it could not start.
read -r number <"$dir/display"
if [ -z "${number:-}" ]; then
  echo "xvfb-test: the virtual display did not start" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
