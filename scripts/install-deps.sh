#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need.
# Does nothing when all of them are present already.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n
    qt6-httpserver-dev qt6-websockets-dev
    libsqlcipher-dev sqlcipher
    libpq-dev postgresql libssl-dev
    libsodium-dev
    libxlsxwriter-dev libfreexl-dev zlib1g-dev
    libminizip-dev python3-xlwt python3-openpyxl python3-vobject python3-xlrd
    libbenchmark-dev
    libphonenumber-dev qt6-charts-dev libqt6opengl6-dev
    xvfb xauth fonts-noto-cjk libxcb1-dev
    at-spi2-core dbus-daemon dbus-bin python3-pyatspi
    openssl iproute2
    clang-14 libclang-rt-14-dev libfuzzer-14-dev
    desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
