#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, from Debian's packages, whatever the build, the tool and its tests
# still lack, and any further packages named as arguments. Does nothing when
# everything is there. With --windows first, also what the Windows build
# (scripts/build-windows.sh) and its tests under Wine need.
set -euo pipefail

windows=()
if [ "${1:-}" = --windows ]; then
    shift
    windows=(
        # the cross compiler (its threads are what std::thread needs) and dlltool
        g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        # the installer, the zip, and the .exe's icon
        nsis zip icoutils
        # the Windows programs' tests: Wine, a pseudo-terminal as a COM port,
        # and xmodmap for a key that types 'é'
        wine wine64 socat x11-xserver-utils
    )
fi

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    fonts-dejavu-core
    # the manual pages and the icons' PNGs
    scdoc librsvg2-bin
    # the real window's tests: an X server, a keyboard, xprop, and Xlib for xclose
    xvfb xdotool x11-utils libx11-dev
    # the Debian package and its checks
    dpkg-dev debhelper desktop-file-utils appstream
    "${windows[@]}"
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
