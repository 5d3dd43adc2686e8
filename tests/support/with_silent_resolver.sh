#!/bin/sh
# Runs a test in a network and mount namespace of its own, where /etc/resolv.conf names
# 127.0.0.1 as the only name server, so the test can play a name server that never answers.
# Exits 77 (skipped) where the machine does not allow such namespaces.
set -u
conf=$(mktemp)
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:1\n' > "$conf"
trap 'rm -f "$conf"' EXIT
if ! unshare --mount --net --map-root-user true 2>/dev/null; then
    echo "no user namespaces here: skipped"
    exit 77
fi
QUILLO_TEST_SILENT_RESOLVER=1 unshare --mount --net --map-root-user sh -c \
    'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$@"' "$conf" "$@"
