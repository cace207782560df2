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
# Its count of the warnings it left out (system headers) is only noise.
files=()
for file in src/*.cpp jtag_atlantic/*.cpp tools/*/*.cpp; do
    # The emulated board's Windows file needs the Windows headers; the
    # Windows build compiles it.
    [[ $file == tools/*/*_windows.cpp ]] || files+=("$file")
done
clang-tidy -p "$build_dir" --quiet "${files[@]}" 2> >(grep -v 'warnings generated\.$' >&2)
echo "clang-tidy: src/, jtag_atlantic/ and tools/ are clean"
