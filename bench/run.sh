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
# The number box's key press again with the accessibility bridge on a real bus and a stand-in
# screen reader listening.
if ../scripts/with-atspi.sh true 2>/dev/null && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "== bench/send/bench_send_page (accessibility bus, screen reader listening)"
    ../scripts/with-atspi.sh sh -c '/usr/bin/python3 ../bench/send/screen_reader.py & reader=$!; sleep 2
        ./bench/send/bench_send_page --benchmark_filter="KeyPress.*accessible:1" \
            --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_report_aggregates_only=true
        kill "$reader"'
fi
# Start-up to the mapped log-in window, as a whole process on an X server of its own.
if command -v Xvfb >/dev/null; then
    echo "== bench/app/startup.sh (start-up to the mapped log-in window)"
    ../bench/app/startup.sh "$PWD" "${REPETITIONS:-9}"
fi
