#!/bin/sh
# mw-gallery under the running X server: Return (the default OK) prints the bound values
# and exits 0; Escape prints nothing and exits 1.
# Usage: gallery_test.sh path/to/mw-gallery
set -u
gallery=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

run_with_key() {  # key, expected status, expected stdout file
  "$gallery" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  wid=$(timeout 20 xdotool search --sync --name "^Widget kit gallery$" | head -1)
  if [ -z "$wid" ]; then echo "no gallery window"; kill "$pid"; fail=1; return; fi
  xdotool windowfocus --sync "$wid"
  xdotool key "$1"
  wait "$pid"
  status=$?
  if [ "$status" != "$2" ]; then echo "$1: status $status, expected $2"; cat "$tmp/err"; fail=1; fi
  if ! diff -u "$3" "$tmp/out"; then echo "$1: unexpected output"; fail=1; fi
}

cat >"$tmp/ok" <<'OUT'
azimuth = 135
brightness = 1
depth = 20
function = 0 (Colour)
function.selected = 1 0
block = 1
invert = 0
count = 3
scale = 0.5
tint = 1 1 1
overlay = 0 0 1 0
preview_enabled = 1
OUT
: >"$tmp/none"
run_with_key Return 0 "$tmp/ok"
run_with_key Escape 1 "$tmp/none"
exit $fail
