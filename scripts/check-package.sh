#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made: the files each one installs, and that
# dpkg-shlibdeps filled in the dependencies.
#
# Usage: scripts/check-package.sh PACKAGE_FOLDER
set -euo pipefail
folder=$1
version=$(sed -n 's/^project(Quillo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
main=$folder/quillo_${version}_amd64.deb
sim=$folder/quillo-gateway-sim_${version}_amd64.deb
status=0
fail() { echo "check-package: $*" >&2; status=1; }

for deb in "$main" "$sim"; do
    [ -f "$deb" ] || { fail "missing: $deb"; continue; }
    depends=$(dpkg-deb --field "$deb" Depends)
    case $depends in
        *libc6*) ;;
        *) fail "$(basename "$deb"): no dependencies from dpkg-shlibdeps (Depends: '$depends')" ;;
    esac
done
[ $status -eq 0 ] || exit $status

files=$(dpkg-deb --contents "$main" | awk '{ print $6 $7 $8 }')
expected=(
    ./opt/quillo/quillo ./opt/quillo/quillo-xls-reader ./opt/quillo/db.db ./opt/quillo/install.ini ./opt/quillo/keyword.txt
    ./opt/quillo/loginbg.bmp ./usr/bin/quillo- ./usr/share/applications/quillo.desktop
    ./usr/share/metainfo/cn.quillo.Quillo.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/quillo.svg
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/quillo.png")
done
for f in "${expected[@]}"; do
    grep -q -- "^$f" <<<"$files" || fail "quillo: $f is missing"
done
grep -q '^./usr/bin/quillo->/opt/quillo/quillo$' <<<"$files" || fail "quillo: /usr/bin/quillo is not a link to /opt/quillo/quillo"
grep -q 'gateway-sim' <<<"$files" && fail "quillo: the stand-in gateway belongs in its own package"
dpkg-deb --contents "$sim" | grep -q ' ./opt/quillo/gateway-sim$' || fail "quillo-gateway-sim: no /opt/quillo/gateway-sim"
# Users read the installation's files; nobody but the package writes them.
dpkg-deb --contents "$main" | awk '$6 ~ /^\.\/opt\/quillo\/./ && $1 !~ /^-r..r..r/ && $1 !~ /^d/ { print }' | grep . &&
    fail "quillo: files in /opt/quillo that not every user can read"
[ $status -eq 0 ] && echo "check-package: $(basename "$main") and $(basename "$sim") look right"
exit $status
