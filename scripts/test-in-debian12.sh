#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs ./test.sh, as the README says, on a fresh Debian 12: in a copy, made
# anew each run, of a minimal system that debootstrap made once in
# ${XDG_CACHE_HOME:-~/.cache}/jtag-uart-sender/debian12-base. Whatever the
# build and the tests need, ./test.sh has to install itself, so a package
# missing from scripts/packages.txt fails here. Only the downloaded .debs are
# kept from run to run (debian12-debs beside the base).
#
# The clone is seen at its own path in the root, so its build tree
# ($BUILD_DIR, else build/), and build-deb/ where the package's install test
# builds the .deb, serve the host afterwards: both are Debian 12. Needs root,
# or sudo. CI and CTEST_PARALLEL_LEVEL reach ./test.sh; arguments go to it,
# that is to CMake.
# usage: scripts/test-in-debian12.sh [CMAKE_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=CI,BUILD_DIR,CTEST_PARALLEL_LEVEL,XDG_CACHE_HOME,HOME "$0" "$@"
fi
source scripts/debian-root.sh
base=$cache/debian12-base
root=$cache/debian12-root
debs=$cache/debian12-debs

make_root bookworm "$base"
rm -rf "$root"
cp -a "$base" "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$debs"

binds=("$PWD:$PWD" "$debs:/var/cache/apt/archives")
# In a linked work tree (git worktree), git's files are outside the clone;
# scripts/build-deb.sh lists the files with git.
git_dir=$(git rev-parse --path-format=absolute --git-common-dir)
[[ $git_dir == "$PWD"/* ]] || binds+=("$git_dir:$git_dir:ro")

settings=(CI="${CI:-}" BUILD_DIR="${BUILD_DIR:-build}")
[ -z "${CTEST_PARALLEL_LEVEL:-}" ] || settings+=(CTEST_PARALLEL_LEVEL="$CTEST_PARALLEL_LEVEL")
run_in_root "$root" "${binds[@]}" -- "${settings[@]}" bash -c 'cd "$1" && shift && exec ./test.sh "$@"' \
    debian12 "$PWD" "$@"
