#!/usr/bin/env bash
# Runs a command as a desktop session with a screen reader's bus would: its own X display
# (Xvfb), a D-Bus session with the accessibility bus started, and Qt talking to that bus
# (xcb platform, accessibility always on). Exits 77 when this machine cannot provide that
# (Xvfb, dbus-run-session or the accessibility bus launcher missing).
#   scripts/with-atspi.sh build/tests/send/tst_number_list_edit accessibleEvents
set -euo pipefail
if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi
for tool in Xvfb dbus-run-session dbus-send; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 77; }
done
[[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ]] || { echo "$0: at-spi2-core is missing" >&2; exit 77; }

if [[ "${WITH_ATSPI_INNER:-}" != 1 ]]; then
    # A display of its own; Xvfb picks a free number itself, so runs side by side never clash.
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$number_file"' EXIT
    for _ in $(seq 1 100); do
        [[ -s "$number_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "$0: Xvfb did not start" >&2; exit 77; }
        sleep 0.1
    done
    [[ -s "$number_file" ]] || { echo "$0: Xvfb did not start" >&2; exit 77; }
    display_number=$(head -n1 "$number_file")
    # Another X server started at the same moment by other means can take the socket over.
    [[ -S "/tmp/.X11-unix/X$display_number" ]] || { echo "$0: the display's socket is missing" >&2; exit 1; }
    export DISPLAY=":$display_number" WITH_ATSPI_INNER=1
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
fi
# Qt joins the accessibility bus only when it is there before the program starts.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
