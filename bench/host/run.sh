#!/bin/sh
# `vorn run` of the test invert plug-in on a 24-megapixel PNG: where the wall time goes
# (decoding, encoding, the plug-in's pass, everything else) and the host's peak memory
# beside the bound 2 x pixel bytes + 64 MiB.
# Usage: bench/host/run.sh [VORN] [INVERT-PLUG-IN] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VORN_BUILD_DIR:-$here/../../build}
vorn=${1:-$build/vorn/vorn}
plug_in=${2:-$build/test-plug-ins/vorn-test-invert}
runs=${3:-3}
work=${VORN_BENCH_DIR:-${TMPDIR:-/tmp}/vorn-bench}
mkdir -p "$work"
big="$work/6000x4000.png"
[ -f "$big" ] || /usr/bin/python3 "$here/make_big.py" "$big" 6000 4000

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  line=$("$vorn" run plug_in_test_invert "$big" -o "$work/host-out.png" --plug-in "$plug_in" \
    --margin 0 --stride 1 --target 0 --data-dir "$work/data" --quiet --timings 2>&1 >/dev/null)
  echo "$line" | awk '
    {
      for (k = 1; k <= NF; k++) {
        v = $(k + 1); gsub(/[,;()]/, "", v)
        if ($k == "decode") decode = v
        if ($k == "(pass") pass = v
        if ($k == "encode") encode = v
        if ($k == "total") total = v
        if ($k == "memory") peak = v
        if ($k == "bytes") pixels = v
      }
      other = total - decode - encode - pass
      printf "run: total %.0f ms = decode %.0f + encode %.0f + pass %.0f + other %.0f (%.1f%% of the wall time)\n",
             total, decode, encode, pass, other, 100 * other / total
      printf "     peak memory %.1f MiB, limit %.1f MiB (pixels %.1f MiB)\n",
             peak, 2 * pixels + 64, pixels
    }'
  echo "     $line"
done
rm -f "$work/host-out.png"
