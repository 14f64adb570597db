#!/bin/sh
# docs/writing-plug-ins.md followed as written: its files (the code blocks after a
# "<!-- file: NAME -->" line, joined in order) in an empty folder, built against the SDK
# installed into a temporary prefix, with the CMake package and with the page's pkg-config
# line, then run through the installed vorn: the options, the dialog and its last values.
# Usage: tutorial_test.sh BUILD_DIR SOURCE_DIR LIBDIR PYTHON
set -u
build=$1 source=$2 libdir=$3 python=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix vorn=$tmp/prefix/bin/vorn
expect="$python $source/tests/sdk/expect_filters.py"
export VORN_DATA_DIR=$tmp/data XDG_CACHE_HOME=$tmp/cache
fail=0
. "$source/tests/sdk/example_build.sh"
die() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; die "cmake --install"; }
mkdir "$tmp/lighten"
awk -v dir="$tmp/lighten" '
  /^<!-- file: .* -->$/ { file = dir "/" $3; next }
  file && /^```/ { if (inside) { inside = 0; file = "" } else inside = 1; next }
  inside { print >> file }' "$source/docs/writing-plug-ins.md"
for f in CMakeLists.txt lighten.cpp vorn-lighten.1; do
  [ -s "$tmp/lighten/$f" ] || die "the page has no $f"
done

cmake_build "$tmp/lighten" "$prefix"
cd "$tmp/lighten"
# The page's man page, installed beside the plug-in, is what vorn help points to.
"$vorn" help plug_in_lighten >"$tmp/help" 2>&1 || { cat "$tmp/help"; fail=1; }
grep -q "vorn-lighten(1)" "$tmp/help" || { echo "FAIL: vorn help names no man page"; fail=1; }
man --warnings -l "$prefix/$libdir/vorn/plug-ins/vorn-lighten.1" 2>"$tmp/man.err" >/dev/null &&
  [ ! -s "$tmp/man.err" ] || { echo "FAIL: the page's man page"; cat "$tmp/man.err"; fail=1; }

$expect make "$tmp/in.png" rgba
"$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/a.png" --amount 40 >/dev/null || fail=1
$expect lighten "$tmp/in.png" "$tmp/a.png" 40 || fail=1
"$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/b.png" --amount -300 2>"$tmp/err" && fail=1
grep -q "amount -300 is not between" "$tmp/err" || { echo "FAIL: no message"; fail=1; }
# Only a dialog that ended with OK stores the amount: before one, --last-values is refused.
"$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/c.png" --last-values 2>"$tmp/err" && fail=1
grep -q "no values are stored for plug_in_lighten yet" "$tmp/err" ||
  { echo "FAIL: no message for nothing stored"; cat "$tmp/err"; fail=1; }
[ ! -e "$tmp/c.png" ] || { echo "FAIL: output written without stored values"; fail=1; }

"$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/d.png" --interactive >"$tmp/dialog.log" 2>&1 &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^Lighten$" | head -1)
if [ -n "$wid" ]; then
  # The page's keys: the focus from "Do Preview" to the Amount entry, 60, then OK.
  xdotool windowfocus --sync "$wid"
  xdotool key Tab Tab ctrl+a && xdotool type 60
  xdotool key Return
  wait "$pid" || { echo "FAIL: the dialog's OK"; cat "$tmp/dialog.log"; fail=1; }
  $expect lighten "$tmp/in.png" "$tmp/d.png" 60 || fail=1
  # A non-interactive run in between leaves the dialog's amount stored.
  "$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/f.png" --amount 10 >/dev/null || fail=1
  $expect lighten "$tmp/in.png" "$tmp/f.png" 10 || fail=1
  "$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/g.png" --last-values >/dev/null || fail=1
  $expect lighten "$tmp/in.png" "$tmp/g.png" 60 || fail=1
else
  echo "FAIL: no dialog window"
  kill "$pid"
  fail=1
fi

# The page's one-line pkg-config build, run from where it was built: its own run path
# finds the libraries of the temporary prefix.
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
export PKG_CONFIG_PATH
line=$(grep '^c++ -std=c++20' "$source/docs/writing-plug-ins.md")
sh -c "$line -Werror $flags" >"$tmp/pc.log" 2>&1 ||
  { cat "$tmp/pc.log"; die "the page's pkg-config line: $line"; }
"$vorn" run plug_in_lighten "$tmp/in.png" -o "$tmp/e.png" --amount -70 --plug-in ./lighten \
  >/dev/null || fail=1
$expect lighten "$tmp/in.png" "$tmp/e.png" -70 || fail=1
exit $fail
