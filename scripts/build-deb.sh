#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from debian/ with dpkg-buildpackage, after
# installing the build dependencies it lacks, and prints the path of the .deb.
# dpkg-buildpackage writes its results beside the source folder, so it runs
# in a copy of the work tree's files (committed or not) in build-deb/ (or
# $DEB_DIR), where the .deb, its -dbgsym package, the .buildinfo and the
# .changes end up.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package >&2
out=${DEB_DIR:-build-deb}

if ! dpkg-checkbuilddeps 2>/dev/null; then
    echo "Installing the package's build dependencies" >&2
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y --no-install-recommends ./ >&2
fi

version=$(dpkg-parsechangelog -S Version)
source=$out/jtag-uart-sender-$version
rm -rf "$out"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null --files-from=- -cf - | tar -C "$source" -xf -

(cd "$source" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$out/build.log" 2>&1 ||
    { tail -n 30 "$out/build.log" >&2; echo "dpkg-buildpackage failed: $out/build.log" >&2; exit 1; }
echo "$out/jtag-uart-sender_${version}_$(dpkg --print-architecture).deb"
