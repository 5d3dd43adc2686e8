#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, runs every test.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-sanitize
    sanitize=ON
fi

scripts/install-deps.sh
# Every source file as .clang-format has it.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
# A compiler cache, when the machine has one, makes a rebuild from a fresh clone quick.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLO_WERROR=ON -DQUILLO_SANITIZE="$sanitize" "${launcher[@]}"
cmake --build "$build_dir"
export QT_QPA_PLATFORM=offscreen
if [ "$sanitize" = ON ]; then
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
fi
# The random stress runs (label `stress`) are for a longer look: ctest -L stress.
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" -LE stress
# The Debian packages from this build: what they install and what they depend on.
if [ "$sanitize" = OFF ]; then
    scripts/package.sh "$build_dir" >/dev/null
    scripts/check-package.sh "$build_dir/packages"
    # Every reader of outside input over its committed corpus and for a while on new inputs.
    scripts/fuzz.sh --check
fi
