#!/usr/bin/env bash
# Builds the Debian packages: quillo_<version>_amd64.deb (the program in /opt/quillo,
# /usr/bin/quillo, menu entry, icons) and quillo-gateway-sim_<version>_amd64.deb (the
# stand-in gateway). Install with: sudo apt install ./quillo_<version>_amd64.deb
#
# Usage: scripts/package.sh [BUILD_FOLDER]   (default build-package; prints the package paths)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-package}

scripts/install-deps.sh
if [ ! -f "$build_dir/build.ninja" ]; then
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    # A release build without tests and benchmarks: only what goes into the packages.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build_dir"
rm -f "$build_dir"/packages/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/packages/*.deb
