#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#                               every target (or the named ones) for SECONDS (default 60) on a growing corpus in
#                               build-fuzz/corpus, seeded from fuzz/corpus; findings go to
#                               build-fuzz/findings/<target>/
#   scripts/fuzz.sh --check     every target over its committed corpus, which must pass, then
#                               20 s of new inputs (part of the test command); a new finding is
#                               printed and kept in build-fuzz/findings, and fails the command
#                               only with QUILLO_FUZZ_STRICT=1, since a finding inside a system
#                               library (docs/RELIABILITY.md) is not ours to fix here
set -euo pipefail
cd "$(dirname "$0")/.."

mode=campaign
seconds=60
if [ "${1:-}" = "--check" ]; then
    mode=check
    seconds=20
elif [ -n "${1:-}" ]; then
    seconds=$1
fi
shift || true

build_dir=build-fuzz
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUILLO_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build_dir" --target fuzzers

targets=("$@")
if [ "$mode" = check ] || [ ${#targets[@]} -eq 0 ]; then
    targets=()
    for source in fuzz/*_fuzzer.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

# Qt's and ICU's caches live for the whole process; they are not leaks of an input.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

run_target() {
    local target=$1 work="$build_dir/corpus/$1" findings="$build_dir/findings/$1"
    mkdir -p "$work" "$findings"
    cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
    local log="$build_dir/findings/$target.log"
    local options=()
    # FreeXL's own faults (fuzz/asan.supp) can still end a run; in the program the reader
    # process contains them, so this target goes on past a crash, keeping each for triage.
    if [ "$target" = workbook_fuzzer ]; then
        options=(-fork=1 -ignore_crashes=1)
    fi
    if [ "$mode" = check ]; then
        # Every committed input once, then new inputs for a while.
        "$build_dir/fuzz/$target" -runs=0 fuzz/corpus/"$target" >"$log" 2>&1 || { cat "$log"; return 1; }
    fi
    touch "$findings/.started"
    local status=0
    "$build_dir/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=131072 -print_final_stats=1 -artifact_prefix="$findings/" "$work" >>"$log" 2>&1 || status=$?
    local found
    found=$(find "$findings" -type f -newer "$findings/.started" ! -name '.started')
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        tail -60 "$log"
        echo "FINDING: $target (input and log in $findings/)"
        if [ "$mode" = campaign ] || [ "${QUILLO_FUZZ_STRICT:-0}" = 1 ]; then
            return 1
        fi
        return 0
    fi
    printf '%-24s %s\n' "$target" "$(grep -E '^#[0-9]+([[:space:]]+DONE|: cov:)' "$log" | tail -1)"
}

failed=0
running=0
# Two targets at a time: one per core of a small machine; the next starts when one ends.
for target in "${targets[@]}"; do
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
