#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian package that scripts/build-deb.sh made: lintian on the
# .changes and the .deb, with any error or warning failing, then the desktop
# entry, the AppStream metadata and the manual pages that the package ships.
# usage: scripts/check-package.sh [DEB_DIR]     (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package-checks
out=${1:-${DEB_DIR:-build-deb}}
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
changes=$out/jtag-uart-sender_${version}_$arch.changes
deb=$out/jtag-uart-sender_${version}_$arch.deb
[ -f "$changes" ] && [ -f "$deb" ] || { echo "no package in $out: run scripts/build-deb.sh first" >&2; exit 2; }

# Informational tags are shown, but only errors and warnings fail; debian/
# holds the overrides, each with its reason.
lintian --display-info --fail-on error,warning "$changes" "$deb"
echo "lintian: no errors or warnings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
# As lintian reads them: any warning of groff or man fails.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page:"$'\n'"$warnings" >&2; exit 1; }
done
echo "desktop entry, AppStream metadata and manual pages: valid"
