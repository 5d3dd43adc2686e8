#!/usr/bin/env bash
# `quillo --copy-to-team` of a local file with 100,000 contacts and 500,000 send records into a
# team database of a private server (the tests' team_test_server.sh), timed from outside with
# farm-bench against the server's own bulk load of the same rows (psql \copy), pair by pair.
#   bench/store/copy_to_team_vs_copy.sh [BUILD_DIR]   (default build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
contacts=${CONTACTS:-100000}
records=${RECORDS:-500000}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillo-copy-bench.XXXXXX")
chmod 755 "$work"
trap '"$root/tests/support/team_test_server.sh" stop "$work/server" >/dev/null 2>&1; rm -rf "$work"' EXIT
"$root/tests/support/team_test_server.sh" start "$work/server" >/dev/null
server=$(cat "$work/server/conninfo")
psql "$server" -qc "CREATE DATABASE quillo_copy_bench"
team=${server/dbname=postgres/dbname=quillo_copy_bench}

# A program folder of its own, the data folder too: install.ini beside the program names the
# team database.
mkdir "$work/program"
cp "$build/src/app/quillo" "$work/program/"
printf '[store]\nkind=postgresql\nconninfo=%s\n' "$team" >"$work/program/install.ini"
"$build/bench/store/make-copy-source" "$work/program" "$contacts" "$records"
# The first copy lays out the team tables; every timed run starts from them emptied.
"$work/program/quillo" --copy-to-team >/dev/null
empty="TRUNCATE tel, mb, telbook, mbsms, backsms, send, optout"
cat >"$work/ours.sh" <<OURS
psql "$team" -qc "$empty" && exec "$work/program/quillo" --copy-to-team >/dev/null
OURS
cat >"$work/reference.sh" <<REFERENCE
psql "$team" -qc "$empty" && exec psql "$team" -q -v ON_ERROR_STOP=1 \\
    -c "\\\\copy telbook (mobno, tname, othertel, memo, intime, uid, tid) FROM '$work/program/telbook.csv' CSV" \\
    -c "\\\\copy send (uid, mobno, num, msg, tag, intime) FROM '$work/program/send.csv' CSV"
REFERENCE
echo "== quillo --copy-to-team ($contacts contacts, $records send records) vs psql \\copy of the same rows"
farm-bench -n "${RUNS:-5}" --timeout 1800 --vs "sh $work/reference.sh" -- sh "$work/ours.sh"
# Our copy once more, to see that it holds every row.
sh "$work/ours.sh"
psql "$team" -Atc "SELECT 'rows after the copy: ' || (SELECT count(*) FROM telbook) || ' contacts, ' || (SELECT count(*) FROM send) || ' records'"
