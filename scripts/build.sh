#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the programs into build/ (or $BUILD_DIR); the tests
# too with -DBUILD_TESTING=ON, which the build folder then keeps. Installs
# nothing: on Debian and Ubuntu, scripts/install-deps.sh does that. Arguments
# go to CMake; TARGETS="a b" builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" "$@"
targets=()
for target in ${TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
