#!/bin/sh
# The installed libraries' interface: sonames with the major version, and dynamic symbols
# that are exactly the calls (and variables) their headers declare, so that no plug-in can
# come to rely on an internal.
# Usage: exports_test.sh LIBVORN LIBVORN_MW VORN_H MW_H MAJOR
set -u
libvorn=$1 libmw=$2 vorn_h=$3 mw_h=$4 major=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

defined() { nm -D --defined-only "$1" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort -u; }
# Names declared in a header: the functions, plus the extern variables.
declared() {
  { grep -oE '\b'"$2"'[a-z_0-9]*\s*\(' "$1" | sed 's/\s*($//'
    sed -n 's/^extern [A-Za-z_]* \([a-z_]*\);.*/\1/p' "$1"; } | sort -u
}

check() {  # library, header, prefix, soname
  defined "$1" >"$tmp/defined"
  declared "$2" "$3" >"$tmp/declared"
  if ! diff -u "$tmp/declared" "$tmp/defined"; then
    echo "FAIL: $1 exports other names than $2 declares (+ exported, - missing)"
    fail=1
  fi
  soname=$(readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
  [ "$soname" = "$4" ] || { echo "FAIL: $1 has soname '$soname', expected $4"; fail=1; }
  echo "$1: $(wc -l <"$tmp/defined") symbols, soname $soname"
}
check "$libvorn" "$vorn_h" vorn_ "libvorn.so.$major"
check "$libmw" "$mw_h" mw_ "libvorn-mw.so.$major"
exit $fail
