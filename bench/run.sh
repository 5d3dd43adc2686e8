#!/usr/bin/env bash
# Builds the benchmark programs (release) and runs them all, one table each.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" >/dev/null
export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
for program in $(find bench -type f -name 'bench_*' -perm -u+x | sort); do
    echo "== $program"
    "./$program" --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_report_aggregates_only=true
done
# The number box's key press again with the accessibility bridge on a real bus.
if ../scripts/with-atspi.sh true 2>/dev/null; then
    echo "== bench/send/bench_send_page (accessibility bus)"
    ../scripts/with-atspi.sh ./bench/send/bench_send_page --benchmark_filter='KeyPress.*accessible:1' \
        --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_report_aggregates_only=true
fi
