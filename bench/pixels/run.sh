#!/bin/sh
# Pixel transfer through the real host beside plain memory, on a 6000x4000 RGB drawable.
# Usage: bench/pixels/run.sh [VORN] [BENCH-PLUG-IN] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VORN_BUILD_DIR:-$here/../../build}
vorn=${1:-$build/vorn/vorn}
plug_in=${2:-$build/bench-plug-ins/vorn-bench-pixels}
rounds=${3:-7}
work=${VORN_BENCH_DIR:-${TMPDIR:-/tmp}/vorn-bench}
mkdir -p "$work"
# BMP in and out: the bench is about the loop, not about PNG.
[ -f "$work/6000x4000.bmp" ] || /usr/bin/python3 "$here/../host/make_big.py" "$work/6000x4000.bmp" 6000 4000
"$vorn" run plug_in_bench_pixels "$work/6000x4000.bmp" -o "$work/pixels-out.bmp" \
  --plug-in "$plug_in" --rounds "$rounds" --data-dir "$work/data" --quiet
rm -f "$work/pixels-out.bmp"
