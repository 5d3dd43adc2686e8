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
for tool in xvfb-run dbus-run-session dbus-send; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 77; }
done
[[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ]] || { echo "$0: at-spi2-core is missing" >&2; exit 77; }

if [[ "${WITH_ATSPI_INNER:-}" != 1 ]]; then
    export WITH_ATSPI_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
# Qt joins the accessibility bus only when it is there before the program starts.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
