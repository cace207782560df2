#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the transfer and start-up benchmarks; prints their figures.
# usage: bench/run.sh [LINES [ROUNDS]]    (default 1000000 lines, best of 5)
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-bench}
scripts/install-deps.sh >/dev/null
scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DJTAG_BENCHMARKS=ON >/dev/null
bench=$BUILD_DIR/bench
lines=${1:-1000000}
rounds=${2:-5}
quiet() { "$@" 2> >(grep -v -E 'XDG_RUNTIME_DIR|propagateSizeHints' >&2); }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
status=0
quiet "$bench/bench_transfer_free" "$lines" "$rounds" || status=1
quiet "$bench/bench_transfer_tcp" "$lines" "$rounds" || status=1
quiet "$bench/bench_link_targets" "$lines" "$rounds" || status=1
for size in 1000000 10000000; do
    quiet "$bench/bench_transfer_free" --memory "$size" || status=1
done
# The longest line (16 MiB, sent), and a 3 GiB disk image (stopped there).
for size in 16777216 3221225472; do
    quiet "$bench/bench_transfer_free" --long-line "$size" || status=1
done
quiet "$bench/bench_paced_board" || status=1

# Start-up, in an X server of its own without a window manager.
x_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$x_dir/display" 2>"$x_dir/xvfb.log" &
x_pid=$!
trap 'kill "$x_pid" 2>/dev/null; wait "$x_pid" 2>/dev/null; rm -rf "$x_dir"' EXIT
for _ in $(seq 100); do [ -s "$x_dir/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$x_dir/display")" XDG_RUNTIME_DIR=$x_dir quiet "$bench/bench_startup" || status=1
exit $status
