#!/bin/sh
# The fixed cost of one image: `vorn run plug_in_emboss` on a 16 x 16 PNG, where the pass
# takes 0.1 ms and the rest is the host's and the plug-in's start, with hyperfine (installed
# with apt-get when missing and run as root); then one run's phase times.
# Usage: bench/start/run.sh [VORN] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${VORN_BUILD_DIR:-$here/../../build}
vorn=${1:-$build/vorn/vorn}
runs=${2:-100}
work=${VORN_BENCH_DIR:-${TMPDIR:-/tmp}/vorn-bench}
mkdir -p "$work"
if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y hyperfine >/dev/null
  else
    echo "needs hyperfine: apt-get install hyperfine" >&2
    exit 1
  fi
fi
tiny="$work/16x16.png"
[ -f "$tiny" ] || /usr/bin/python3 "$here/../host/make_big.py" "$tiny" 16 16
run="$vorn run plug_in_emboss $tiny -o $work/16x16-out.png --azimuth 30 --elevation 45 --depth 20 --embossp 1 --data-dir $work/data --quiet"
hyperfine -N -w 10 -r "$runs" "$run" "$vorn help"
$run --timings
