#!/usr/bin/env bash
# Renders every window of the shell offscreen into docs/screenshots/*.png:
# the log-in window, the main window with the send page after a job (against the stand-in
# gateway), with the sent-records page (a listing, two rows chosen, the numbers box) and
# with the contacts page (nested categories, a filled grid), the phrase library (and its
# add-phrase window) and the maintenance page, the registration window and the contact import
# window. No display needed. The same windows at 200 % scale (QT_SCALE_FACTOR=2) go into the
# folder's hidpi/ subfolder.
#
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
output=${1:-docs/screenshots}

scripts/install-deps.sh
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target quillo-screenshots
QT_QPA_PLATFORM=offscreen "$build_dir/tools/screenshots/quillo-screenshots" "$output"
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 "$build_dir/tools/screenshots/quillo-screenshots" "$output/hidpi"
