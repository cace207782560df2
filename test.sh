#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool and runs every test; on Debian and Ubuntu it first installs
# the packages that the build and the tests lack. It never installs the
# tool's own package: only .ci/run does that. Arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh -DBUILD_TESTING=ON "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure
