#!/bin/sh
# Builds jpeg-bench, makes the 24 Mpx photograph-like JPEG once (quality 90) and prints the
# codec's figures beside TurboJPEG's, then `vips copy in.jpg out.jpg` (decode and encode at
# libvips' defaults) on every core and on one: bench/jpeg/run.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
for tool in convert vips hyperfine; do
  command -v $tool >/dev/null || { echo "run.sh: needs $tool (scripts/setup --test installs it)" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target jpeg-bench make-photo-like >/dev/null
images=$build/jpeg-bench-images
mkdir -p "$images"
cd "$images"
[ -s photo.png ] || "$build/bench/engine/make-photo-like" photo.png 6000 4000
[ -s photo.jpg ] || convert photo.png -quality 90 photo.jpg
[ -s photo.v ] || vips copy photo.jpg photo.v

"$build/bench/jpeg/jpeg-bench" photo.jpg 5
echo
# photo.v is libvips' own uncompressed format: the encode alone.
hyperfine --warmup 1 --runs 5 -N \
  -n "vips copy, every core" "vips copy photo.jpg vips-out.jpg" \
  -n "vips copy, 1 thread" "env VIPS_CONCURRENCY=1 vips copy photo.jpg vips-out.jpg" \
  -n "vips encode only (.v to jpg)" "vips copy photo.v vips-out.jpg"
