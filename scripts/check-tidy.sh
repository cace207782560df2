#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy (.clang-tidy) on the tool, the link library and the emulated board, from the
# compile commands of a build configured with CMAKE_EXPORT_COMPILE_COMMANDS.
# usage: scripts/check-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
[ -f "$build_dir/compile_commands.json" ] ||
    { echo "no $build_dir/compile_commands.json: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2; exit 2; }
# One file per run, as many runs at once as there are cores. The Windows
# files need the Windows headers; the Windows build compiles them. Its count
# of the warnings it left out (system headers) is only noise.
files=()
for file in src/*.cpp jtag_atlantic/*.cpp tools/*/*.cpp; do
    [[ $file == *_windows.cpp ]] || files+=("$file")
done
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build_dir" --quiet 2> >(grep -v 'warnings generated\.$' >&2)
echo "clang-tidy: src/, jtag_atlantic/ and tools/ are clean"
