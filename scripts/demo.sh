#!/usr/bin/env bash
# The run command: installs what is missing, builds, lays out a program folder in
# dist/quillo, starts the stand-in gateway and Quillo in that folder, and stops the
# stand-in when Quillo ends. Log in with demo / demo123, or tick 来宾登录.
#
# Usage: scripts/demo.sh
# Without a display (no $DISPLAY or $WAYLAND_DISPLAY) it runs the same under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=$root/build-demo
dist=$root/dist/quillo
port=18080

scripts/install-deps.sh

# A build of its own without tests and benchmarks, so the demo comes up quickly and the
# test build keeps its settings.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir"
cmake --install "$build_dir" --prefix "$dist" >/dev/null
echo "Program folder: $dist"

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

if port_open; then
    echo "Port $port is already taken (a stand-in gateway from an earlier run?)." >&2
    echo "Stop whatever listens there and start scripts/demo.sh again." >&2
    exit 1
fi

# The stand-in keeps its accounts in the program folder, so balances survive a restart.
"$dist/gateway-sim" --port "$port" --state "$dist/gateway-sim-state.json" &
sim_pid=$!
stop_sim() {
    if kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap stop_sim EXIT INT TERM

for _ in $(seq 1 100); do
    port_open && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "The stand-in gateway did not start." >&2
        exit 1
    fi
    sleep 0.1
done
port_open || { echo "The stand-in gateway does not answer on port $port." >&2; exit 1; }

echo "Stand-in gateway on http://127.0.0.1:$port - log in with demo / demo123."
cd "$dist"
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (\$DISPLAY and \$WAYLAND_DISPLAY are empty): running Quillo under Xvfb (xvfb-run -a)."
    echo "Nothing will appear on screen; stop it with Ctrl+C."
    xvfb-run -a ./quillo || status=$?
else
    ./quillo || status=$?
fi
echo "Quillo ended; stopping the stand-in gateway."
exit "$status"
