#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On Debian and Ubuntu: installs, from the distribution's packages, whatever
# the named groups of scripts/packages.txt still lack; with no group named,
# build and tests, what ./run.sh and ./test.sh need. build and tests bring
# Qt 6 where the distribution has it (Debian 12, Ubuntu 22.04), else Qt 5.15;
# JTAG_QT_MAJOR=5 asks for Qt 5. Does nothing when everything is there.
# Elsewhere it installs nothing and says so: the README lists what to install.
# usage: scripts/install-deps.sh [GROUP...]
set -euo pipefail
list=$(dirname "$0")/packages.txt

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build tests)
for group in "${groups[@]}"; do
    grep -q "^$group " "$list" || { echo "install-deps.sh: no group '$group' in $list" >&2; exit 2; }
done

os_ids=
[ -r /etc/os-release ] && os_ids=$(. /etc/os-release && echo " ${ID:-} ${ID_LIKE:-} ")
if [[ $os_ids != *" debian "* && $os_ids != *" ubuntu "* ]] || ! command -v apt-get >/dev/null; then
    echo "install-deps.sh: not Debian or Ubuntu, nothing installed (README.md, \"Any Linux\", lists what the build needs)" >&2
    exit 0
fi

# The packages of the groups asked for, each once, with the Qt that goes
# with build and tests. The distribution has Qt 6 when apt knows
# qt6-base-dev: on a machine whose package lists were never fetched, only
# after the apt-get update below.
missing_packages() {
    local wanted=("${groups[@]}") package status
    if [[ " ${groups[*]} " == *" build "* || " ${groups[*]} " == *" tests "* ]]; then
        if [ "${JTAG_QT_MAJOR:-}" != 5 ] && apt-cache show qt6-base-dev >/dev/null 2>&1; then
            wanted+=(qt6)
        else
            wanted+=(qt5)
        fi
    fi
    for package in $(awk -v groups=" ${wanted[*]} " '
        { sub(/#.*/, "") }
        NF == 2 && index(groups, " " $1 " ") && !seen[$2]++ { print $2 }' "$list"); do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
        [ "$status" = installed ] || echo "$package"
    done
}

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update
mapfile -t missing < <(missing_packages)
echo "Installing: ${missing[*]}" >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
