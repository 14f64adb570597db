#!/bin/sh
# The filter's man page: groff and man render it without a warning, and every example in its
# EXAMPLES section that needs no dialog runs as written (in a directory holding photo.png).
# Usage: man_page_test.sh MAN-PAGE VORN SAMPLE-IMAGE
set -eu
page=$1 sample=$3
bindir=$(cd "$(dirname "$2")" && pwd)  # the examples call vorn by name, from another directory
[ "$(basename "$2")" = vorn ] || { echo "the host program must be named vorn: $2" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

groff -man -Tutf8 -ww -z "$page" 2>"$tmp/groff.err"
if [ -s "$tmp/groff.err" ]; then
  echo "groff warns about $page:" >&2
  cat "$tmp/groff.err" >&2
  exit 1
fi
MANWIDTH=80 man -l "$page" >"$tmp/man.out" 2>"$tmp/man.err"
if [ -s "$tmp/man.err" ] || ! grep -q '^EXAMPLES' "$tmp/man.out"; then
  echo "man -l $page did not render cleanly:" >&2
  cat "$tmp/man.err" >&2
  exit 1
fi

# The no-fill blocks of EXAMPLES, unescaped, with continued lines joined.
awk '/^\.SH/ { in_examples = ($2 == "EXAMPLES") } in_examples && /^\.nf/ { nf = 1; next }
     /^\.fi/ { nf = 0 } in_examples && nf' "$page" |
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' |
  awk '/\\$/ { sub(/\\$/, ""); line = line $0; next } { print line $0; line = "" }' \
    >"$tmp/examples"
[ -s "$tmp/examples" ] || { echo "no examples found in $page" >&2; exit 1; }

mkdir "$tmp/work" "$tmp/data"
cp "$sample" "$tmp/work/photo.png"
ran=0
while IFS= read -r example; do
  case $example in
    *--interactive* | *--last-values*) continue ;;  # a dialog, or the values it stores
  esac
  echo "running: $example"
  output=$(echo "$example" | sed 's/.* -o \([^ ]*\).*/\1/')
  (cd "$tmp/work" && PATH="$bindir:$PATH" VORN_DATA_DIR="$tmp/data" sh -c "$example") ||
    { echo "example failed: $example" >&2; exit 1; }
  [ -s "$tmp/work/$output" ] || { echo "example wrote no $output: $example" >&2; exit 1; }
  ran=$((ran + 1))
done <"$tmp/examples"
[ "$ran" -gt 0 ] || { echo "no example ran" >&2; exit 1; }
echo "man page renders cleanly; $ran examples ran"
