#!/usr/bin/env bash
# Start-up to the mapped log-in window, timed from outside: installs the program of a build
# folder into a temporary program folder, starts it with a fresh data folder on an X server
# of its own (Xvfb: no window manager to delay the map) and prints each run and the median.
#
#   bench/app/startup.sh [BUILD_DIR] [RUNS]     (default: build-bench, 9 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build-bench}
runs=${2:-9}
work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

cmake --build "$build_dir" --target quillo quillo-xls-reader window-mapped >/dev/null
cmake --install "$build_dir" --prefix "$work/program" >/dev/null

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# The first run makes the data folder (a copy of the empty database); the others reuse it,
# as every start after the first does.
DISPLAY=":$display" "$build_dir/bench/app/window-mapped" --runs "$runs" -- \
    "$work/program/quillo" --data-folder "$work/data" 2>/dev/null
