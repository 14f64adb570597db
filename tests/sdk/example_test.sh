#!/bin/sh
# The example plug-in as an outside author builds it: the SDK installed into a temporary
# prefix, examples/threshold copied out of the tree and built there with the CMake package
# and with pkg-config, each build installed where the installed vorn looks and run through
# it: non-interactive, with last values, and its dialog under the running X server. Every
# output is compared with the expectation computed by expect_filters.py.
# Usage: example_test.sh BUILD_DIR SOURCE_DIR LIBDIR PYTHON
set -u
build=$1 source=$2 libdir=$3 python=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
vorn=$prefix/bin/vorn
expect="$python $source/tests/sdk/expect_filters.py"
export VORN_DATA_DIR=$tmp/data XDG_CACHE_HOME=$tmp/cache
fail=0
. "$source/tests/sdk/example_build.sh"
step() { echo "== $*"; }
die() { echo "FAIL: $*"; exit 1; }
check() {  # description, then the expectation's arguments
  what=$1
  shift
  if $expect threshold "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

step "install the SDK into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; die "cmake --install"; }
cp -r "$source/examples/threshold" "$tmp/threshold"

step "build with find_package(Vorn)"
cmake_build "$tmp/threshold" "$prefix"
[ -x "$prefix/$libdir/vorn/plug-ins/threshold" ] || die "threshold is not in the plug-in folder"

$expect make "$tmp/rgb.png" rgb
$expect make "$tmp/rgba.png" rgba

step "non-interactive, and no last values before a dialog"
"$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$tmp/a.png" --low 60 --high 200 --invert 0 ||
  fail=1
check "rgb, 60..200" "$tmp/rgb.png" "$tmp/a.png" 60 200 0
"$vorn" run plug_in_threshold "$tmp/rgba.png" -o "$tmp/b.png" --low 100 --high 255 --invert 1 \
  --select 5,4,20,11 || fail=1
check "rgba, 100..255 swapped, selection" "$tmp/rgba.png" "$tmp/b.png" 100 255 1 5,4,20,11
if "$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$tmp/c.png" --last-values 2>"$tmp/err"; then
  echo "FAIL: last values accepted before a dialog stored any"
  fail=1
fi
grep -q "no values are stored for plug_in_threshold yet" "$tmp/err" ||
  { echo "FAIL: no message for nothing stored"; cat "$tmp/err"; fail=1; }
[ ! -e "$tmp/c.png" ] || { echo "FAIL: output written without stored values"; fail=1; }
if "$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$tmp/bad.png" --low 201 --high 200 \
  --invert 0 2>"$tmp/err"; then
  echo "FAIL: low above high was accepted"
  fail=1
fi
grep -q "low must not exceed high" "$tmp/err" || { echo "FAIL: no message"; cat "$tmp/err"; fail=1; }
[ ! -e "$tmp/bad.png" ] || { echo "FAIL: output written after an error"; fail=1; }

step "the dialog: Return keeps the defaults, Escape cancels, the toggle is bound"
dialog() {  # output, keys...
  out=$1
  shift
  "$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$out" --interactive >"$tmp/dialog.log" 2>&1 &
  pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^Threshold$" | head -1)
  if [ -z "$wid" ]; then echo "FAIL: no dialog window"; kill "$pid"; fail=1; return 1; fi
  xdotool windowfocus --sync "$wid"
  for key in "$@"; do xdotool key "$key"; done
  wait "$pid"
}
dialog "$tmp/d.png" Return || { echo "FAIL: OK did not succeed"; cat "$tmp/dialog.log"; fail=1; }
check "dialog OK" "$tmp/rgb.png" "$tmp/d.png" 128 255 0
if dialog "$tmp/e.png" Escape; then echo "FAIL: Escape succeeded"; fail=1; fi
[ ! -e "$tmp/e.png" ] || { echo "FAIL: output written after Cancel"; fail=1; }
# The focus starts on "Do Preview"; Tab moves it to "Swap black and white", space turns it on.
dialog "$tmp/g.png" Tab space Return || { echo "FAIL: OK after the toggle"; fail=1; }
check "dialog, swap turned on" "$tmp/rgb.png" "$tmp/g.png" 128 255 1
# A non-interactive run in between leaves the dialog's values stored.
"$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$tmp/i.png" --low 10 --high 20 --invert 0 ||
  fail=1
check "non-interactive after the dialog" "$tmp/rgb.png" "$tmp/i.png" 10 20 0
"$vorn" run plug_in_threshold "$tmp/rgb.png" -o "$tmp/h.png" --last-values || fail=1
check "last values after the dialog" "$tmp/rgb.png" "$tmp/h.png" 128 255 1

step "build with pkg-config"
rm -f "$prefix/$libdir/vorn/plug-ins/threshold"
make_build "$tmp/threshold" "$prefix/$libdir/pkgconfig" install
"$vorn" run plug_in_threshold "$tmp/rgba.png" -o "$tmp/f.png" --low 0 --high 127 --invert 0 ||
  fail=1
check "pkg-config build, rgba, 0..127" "$tmp/rgba.png" "$tmp/f.png" 0 127 0
exit $fail
