#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with compiler warnings as errors and runs every test
# (the package's install test excepted) inside a Debian 11 root: GCC 10,
# CMake 3.18 and Qt 5.15.2, as on the older systems the tool's users have.
# The root is made once with debootstrap, from the Debian mirror that apt is
# set to use here, and kept outside the clone, in
# ${XDG_CACHE_HOME:-~/.cache}/jtag-uart-sender/debian11-root (or
# $DEBIAN11_ROOT), so that later runs reuse it. Needs root, or sudo.
# Arguments go to CMake.
# usage: scripts/test-in-debian11.sh [CMAKE_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=CI,DEBIAN11_ROOT,XDG_CACHE_HOME,HOME "$0" "$@"
fi
source_dir=$PWD
root=${DEBIAN11_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/jtag-uart-sender/debian11-root}
packages=(
    g++ cmake make qtbase5-dev libgl-dev fonts-dejavu-core
    scdoc librsvg2-bin
    xvfb xdotool x11-utils x11-xserver-utils xclip libx11-dev
    socat ser2net
)

# The first Debian archive in apt's sources here: the URIs of deb822 files,
# then the one-line entries.
debian_mirror() {
    local uri
    for uri in $(
        sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
        sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    ); do
        case $uri in */debian | */debian/) echo "${uri%/}"; return 0 ;; esac
    done
    return 1
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

install_missing() {
    local missing=() package status
    for package in "${packages[@]}"; do
        status=$(in_root dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
        [ "$status" = installed ] || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "debian11: installing ${missing[*]}" >&2
    {
        in_root apt-get update &&
            in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" &&
            in_root apt-get clean
    } >"$root.apt.log" 2>&1 || { tail -n 20 "$root.apt.log" >&2; echo "apt-get failed in the root: $root.apt.log" >&2; exit 1; }
    rm -f "$root.apt.log"
}

# Made in a folder of its own and renamed when complete, so that an
# interrupted run never leaves a half-made root to be reused.
if [ ! -d "$root" ]; then
    command -v debootstrap >/dev/null || { echo "debootstrap is missing (scripts/install-deps.sh debootstrap)" >&2; exit 2; }
    mirror=$(debian_mirror) || { echo "no Debian mirror in /etc/apt/sources.list(.d)" >&2; exit 2; }
    echo "debian11: making the root in $root from $mirror" >&2
    mkdir -p "$(dirname "$root")"
    rm -rf "$root.new"
    debootstrap --variant=minbase bullseye "$root.new" "$mirror" >"$root.new.log" 2>&1 ||
        { tail -n 20 "$root.new.log" >&2; echo "debootstrap failed: $root.new.log" >&2; exit 1; }
    root=$root.new install_missing
    mv "$root.new" "$root"
    rm -f "$root.new.log"
fi
install_missing
# debootstrap writes no /etc/hosts, which every Debian system has; the tests
# look up localhost.
[ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

# Mounts live in a mount namespace of their own, so that they all go when
# this run ends, however it ends. The root is bound onto itself so that its
# / is a mount point, as a test that gives a child a private mount namespace
# needs. The host's /dev (with its pseudo-terminals) is shared, /tmp is a
# fresh tmpfs, and the sources are seen read-only; the build goes into the
# root's /build, made anew each run.
unshare --mount --propagation private -- bash -euo pipefail -c '
    root=$1 source=$2
    shift 2
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/src"
    mount --bind "$source" "$root/src"
    mount -o remount,bind,ro "$root/src"
    rm -rf "$root/build"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 CI="${CI:-}" \
        bash -euo pipefail -c "
            cmake -S /src -B /build -DJTAG_QT_MAJOR=5 -DBUILD_TESTING=ON -DJTAG_COMPILE_WARNING_AS_ERROR=ON \"\$@\"
            cmake --build /build --parallel \$(nproc)
            cd /build
            QT_QPA_PLATFORM=offscreen ctest --output-on-failure
        " debian11 "$@"
' debian11 "$root" "$source_dir" "$@"
