#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On Debian and Ubuntu: installs, from the distribution's packages, whatever
# the build, the tool and its tests still lack, and any further packages
# named as arguments. Qt 6 when the distribution has it (Debian 12, Ubuntu
# 22.04), else Qt 5.15; JTAG_QT_MAJOR=5 asks for Qt 5. Does nothing when
# everything is there. Elsewhere it installs nothing and says so: the README
# lists what to install. With --windows first, also what the Windows build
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

os_ids=
[ -r /etc/os-release ] && os_ids=$(. /etc/os-release && echo " ${ID:-} ${ID_LIKE:-} ")
if [[ $os_ids != *" debian "* && $os_ids != *" ubuntu "* ]] || ! command -v apt-get >/dev/null; then
    echo "install-deps.sh: not Debian or Ubuntu, nothing installed (README.md, \"Any Linux\", lists what the build needs)" >&2
    exit 0
fi

if [ "${JTAG_QT_MAJOR:-}" != 5 ] && apt-cache show qt6-base-dev >/dev/null 2>&1; then
    qt=(qt6-base-dev qt6-base-dev-tools)
else
    qt=(qtbase5-dev qtbase5-dev-tools)
fi
packages=(
    cmake g++ make pkg-config
    "${qt[@]}" libgl-dev
    fonts-dejavu-core
    # the manual pages and the icons' PNGs
    scdoc librsvg2-bin
    # the real window's tests: an X server, a keyboard and its map, xprop,
    # the field's text through the selection, and Xlib for xclose
    xvfb xdotool x11-xserver-utils x11-utils xclip libx11-dev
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
