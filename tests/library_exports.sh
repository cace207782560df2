#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Our libjtag_atlantic.so defines exactly the five functions as dynamic
# symbols, by the decorated names that the tool's declarations
# (my_jtag_atlantic.h) link against, and nothing else that a program or
# another library could bind to by chance.
#
# usage: library_exports.sh NM LIBRARY
set -uo pipefail

nm=$1 library=$2
expected='_Z17jtagatlantic_openPKciiS0_
_Z18jtagatlantic_closeP12JTAGATLANTIC
_Z18jtagatlantic_flushP12JTAGATLANTIC
_Z18jtagatlantic_writeP12JTAGATLANTICPKcj
_Z22jtagatlantic_get_errorPPKc'

# -P: one symbol a line, its name first.
listed=$("$nm" -D --defined-only -P "$library") || { echo "FAIL: $nm could not read $library"; exit 1; }
actual=$(cut -d' ' -f1 <<<"$listed" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    # "<" missing, ">" more than the five; c++filt, from binutils as nm is, decodes the names.
    echo "FAIL: $library does not export exactly the five functions:"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | c++filt
    exit 1
fi
echo "$library exports the five functions and nothing else"
