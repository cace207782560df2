#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with compiler warnings as errors and runs every test
# (the package's install test excepted) inside a Debian 11 root: GCC 10,
# CMake 3.18 and Qt 5.15.2, as on the older systems the tool's users have.
# The root is made once with debootstrap, from the Debian mirror that apt is
# set to use here, and kept outside the clone, in
# ${XDG_CACHE_HOME:-~/.cache}/jtag-uart-sender/debian11-root (or
# $DEBIAN11_ROOT), so that later runs reuse it; scripts/install-deps.sh,
# run in the root, adds what it lacks. The sources are seen read-only at
# /src, and the build goes into the root's /build, made anew each run. Needs
# root, or sudo. CI and CTEST_PARALLEL_LEVEL reach the tests; arguments go
# to CMake.
# usage: scripts/test-in-debian11.sh [CMAKE_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=CI,CTEST_PARALLEL_LEVEL,DEBIAN11_ROOT,XDG_CACHE_HOME,HOME "$0" "$@"
fi
source scripts/debian-root.sh
root=${DEBIAN11_ROOT:-$cache/debian11-root}

make_root bullseye "$root"
rm -rf "$root/build"
settings=(CI="${CI:-}")
[ -z "${CTEST_PARALLEL_LEVEL:-}" ] || settings+=(CTEST_PARALLEL_LEVEL="$CTEST_PARALLEL_LEVEL")
run_in_root "$root" "$PWD:/src:ro" -- "${settings[@]}" bash -euo pipefail -c '
    /src/scripts/install-deps.sh >/var/log/install-deps.log 2>&1 ||
        { tail -n 20 /var/log/install-deps.log >&2; echo "install-deps.sh failed in the Debian 11 root" >&2; exit 1; }
    apt-get clean
    cmake -S /src -B /build -DJTAG_QT_MAJOR=5 -DBUILD_TESTING=ON -DJTAG_COMPILE_WARNING_AS_ERROR=ON "$@"
    cmake --build /build --parallel "$(nproc)"
    cd /build
    ctest --output-on-failure
' debian11 "$@"
