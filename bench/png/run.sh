#!/bin/sh
# Builds png-bench, makes the 6000 x 4000 test images once, and prints the encoder and
# decoder beside ImageMagick: bench/png/run.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
command -v convert >/dev/null || { echo "run.sh: needs ImageMagick (apt-get install imagemagick)" >&2; exit 2; }
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j8 --target png-bench >/dev/null
bench=$build/bench/png/png-bench
images=$build/png-bench-images
mkdir -p "$images"
cd "$images"
# A photograph-like picture, an emboss of it (grey) and a bump map (its colours shaded).
[ -s photo.ppm ] || "$bench" photo photo.ppm
[ -s emboss.ppm ] || convert photo.ppm -shade 30x45 -depth 8 emboss.ppm
[ -s bump.ppm ] || convert photo.ppm \( +clone -shade 30x45 \) -compose multiply -composite -depth 8 bump.ppm
[ -s photo.png ] || convert photo.ppm photo.png

"$bench" compare --runs 3 --magick-runs 1 photo.ppm emboss.ppm bump.ppm
echo
"$bench" pipeline --runs 3 --magick-runs 1 photo.png emboss.ppm
