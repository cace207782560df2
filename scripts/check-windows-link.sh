#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the Windows tool and our jtag_atlantic.dll meet by the vendor's
# names alone: the .exe imports from jtag_atlantic.dll exactly the five
# functions, by the names that MSVC gives them, and the DLL exports exactly
# those five and nothing else. Then the vendor's DLL can take our DLL's place.
#
# usage: check-windows-link.sh [FOLDER]   (default build-windows)
set -euo pipefail
folder=${1:-build-windows}
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)

expected=$(printf '%s\n' \
    '?jtagatlantic_close@@YAXPEAUJTAGATLANTIC@@@Z' \
    '?jtagatlantic_flush@@YAHPEAUJTAGATLANTIC@@@Z' \
    '?jtagatlantic_get_error@@YA?AW4JATL_ERROR@@PEAPEBD@Z' \
    '?jtagatlantic_open@@YAPEAUJTAGATLANTIC@@PEBDHH0@Z' \
    '?jtagatlantic_write@@YAHPEAUJTAGATLANTIC@@PEBDI@Z' | LC_ALL=C sort)

# The names under "DLL Name: jtag_atlantic.dll" in the import tables, up to
# the next DLL's (objdump prints each as: vma, hint, name).
imported=$("$objdump" -p "$folder/jtag-uart-sender.exe" | awk '
    /^[[:space:]]*DLL Name:/ { inside = (tolower($3) == "jtag_atlantic.dll"); found = found || inside; next }
    inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }
    inside && NF == 0 { inside = 0 }
    END { if (!found) print "(jtag_atlantic.dll is not imported at all)" }' | LC_ALL=C sort)
# The export table's names, from "[Ordinal/Name Pointer] Table" to the blank line.
exported=$("$objdump" -p "$folder/jtag_atlantic.dll" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && NF == 0 { inside = 0 }
    inside { print $NF }' | LC_ALL=C sort)

status=0
if [ "$imported" != "$expected" ]; then
    echo "FAIL: jtag-uart-sender.exe imports from jtag_atlantic.dll:" >&2
    diff <(echo "$expected") <(echo "$imported") | sed -n 's/^[<>] /  &/p' >&2 || true
    echo "  (< expected, > found)" >&2
    status=1
fi
if [ "$exported" != "$expected" ]; then
    echo "FAIL: jtag_atlantic.dll exports:" >&2
    diff <(echo "$expected") <(echo "$exported") | sed -n 's/^[<>] /  &/p' >&2 || true
    echo "  (< expected, > found)" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "jtag-uart-sender.exe and jtag_atlantic.dll meet by the five decorated names alone"
exit "$status"
