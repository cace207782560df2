#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Qt 6.4.2 for MinGW-w64 (x86_64) once, for a machine that has no
# ready one beside the clone (../shared/qt-mingw): qtbase from Debian's own
# qt6-base source package, Qt Serial Port from its repository's v6.4.2 tag,
# both cross-compiled with Debian's g++-mingw-w64-x86-64-posix and Debian's
# qt6-base-dev-tools as the host tools. About an hour on two cores.
#
# usage: build-qt-mingw.sh [PREFIX]
#   default ${XDG_CACHE_HOME:-$HOME/.cache}/jtag-uart-sender/qt-6.4.2-mingw
# QT_SERIALPORT_SOURCE may name an unpacked qtserialport v6.4.2 tree to use
# instead of cloning one.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
prefix=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/jtag-uart-sender/qt-6.4.2-mingw}
scripts/install-deps.sh build windows qt-mingw

# Debian's source package needs source lines: the same archives as the
# binary packages come from.
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >/etc/apt/sources.list.d/jtag-uart-sender-src.sources
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/jtag-uart-sender-src.list
    fi
    apt-get update
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qt-mingw.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

toolchain=$work/mingw64.cmake
cat >"$toolchain" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

# --- qtbase ---------------------------------------------------------------
(cd "$work" && apt-get source --download-only qt6-base=6.4.2+dfsg-10 && dpkg-source -x qt6-base_*.dsc qtbase)
# No Wintab header in Debian's source: no tablets. No OpenGL, so no dynamic
# GL either, or the Windows platform plugin does not compile. Direct2D stays:
# the plugin's DirectWrite font database needs it.
cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DINPUT_opengl=no \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_vulkan=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF \
    -DFEATURE_ssl=OFF -DFEATURE_direct2d=ON
cmake --build "$work/qtbase-build" --parallel "$(nproc)"
cmake --install "$work/qtbase-build"

# --- Qt Serial Port -------------------------------------------------------
serialport=${QT_SERIALPORT_SOURCE:-}
if [ -z "$serialport" ]; then
    serialport=$work/qtserialport
    git clone --depth 1 --branch v6.4.2 https://code.qt.io/qt/qtserialport.git "$serialport"
fi
"$prefix/bin/qt-configure-module" "$serialport" -- -G Ninja -B "$work/serialport-build" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build "$work/serialport-build" --parallel "$(nproc)"
cmake --install "$work/serialport-build"

x86_64-w64-mingw32-strip --strip-unneeded "$prefix"/bin/*.dll "$prefix"/plugins/*/*.dll
# Last, as the mark of a whole build: scripts/build-windows.sh takes a prefix
# only when it holds this file.
cp "$toolchain" "$prefix/mingw64.cmake"
echo "Qt for MinGW is in $prefix" >&2
