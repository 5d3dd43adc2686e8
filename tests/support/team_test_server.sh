#!/usr/bin/env bash
# A private PostgreSQL server for the team-database tests: its own cluster (initdb) in a
# temporary folder, on a free loopback port, with no password on loopback except for the
# role quillo_pw (for the wrong-password test). Run as root, the server runs as the
# postgres user, since the server refuses to run as root.
#   team_test_server.sh start STATE_DIR   starts it; STATE_DIR/conninfo then says how to reach it
#   team_test_server.sh stop STATE_DIR    stops it and removes its folder
# Starting again first stops a server a previous run left behind.
set -euo pipefail

action=$1
state=$2
mkdir -p "$state"

bindir=""
if command -v pg_config >/dev/null && [ -x "$(pg_config --bindir)/initdb" ]; then
    bindir=$(pg_config --bindir)
fi
if [ -z "$bindir" ]; then
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "team_test_server: no PostgreSQL server found (apt-get install postgresql)" >&2
    exit 1
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
    as_server=(runuser -u postgres --)
fi

stop_server() {
    [ -f "$state/datadir" ] || return 0
    local datadir
    datadir=$(cat "$state/datadir")
    if [ -f "$datadir/postmaster.pid" ]; then
        "${as_server[@]}" "$bindir/pg_ctl" -D "$datadir" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$datadir"
    rm -f "$state/datadir" "$state/conninfo"
}

case "$action" in
stop)
    stop_server
    ;;
start)
    stop_server
    datadir=$(mktemp -d /tmp/quillo-team-test.XXXXXX)
    echo "$datadir" >"$state/datadir"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$datadir"
    fi
    "${as_server[@]}" "$bindir/initdb" -D "$datadir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$datadir/initdb.log" 2>&1 || { cat "$datadir/initdb.log" >&2; exit 1; }
    cat >"$datadir/data/pg_hba.conf" <<'EOF'
local all all                   trust
host  all quillo_pw 127.0.0.1/32 scram-sha-256
host  all all       127.0.0.1/32 trust
EOF
    # A free port: the first of a range that the server can take.
    started=""
    for attempt in $(seq 1 20); do
        port=$((20000 + (RANDOM % 20000)))
        if "${as_server[@]}" "$bindir/pg_ctl" -D "$datadir/data" -l "$datadir/server.log" -w -t 60 \
            -o "-p $port -k $datadir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
            start >/dev/null 2>&1; then
            started=$port
            break
        fi
    done
    if [ -z "$started" ]; then
        echo "team_test_server: the server did not start" >&2
        cat "$datadir/server.log" >&2 || true
        exit 1
    fi
    "${as_server[@]}" "$bindir/psql" -h 127.0.0.1 -p "$started" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
        -c "CREATE ROLE quillo_pw LOGIN SUPERUSER PASSWORD 'right-password'" >/dev/null
    echo "host=127.0.0.1 port=$started user=postgres dbname=postgres sslmode=disable" >"$state/conninfo"
    echo "team test server on 127.0.0.1:$started ($datadir)"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
