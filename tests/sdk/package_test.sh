#!/bin/sh
# The Debian packages made by cpack from the build's install rules: each lists exactly what
# its install component puts in place (and the files the SDK promises), depends on what
# dpkg-shlibdeps found, carries stripped binaries; and the example plug-in builds against
# the two packages unpacked into a scratch root, with the CMake package and with
# pkg-config, and runs through the unpacked vorn.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR LIBDIR PYTHON
set -u
build=$1 source=$2 libdir=$3 python=$4
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: dpkg-deb or dpkg-shlibdeps is missing (apt-get install dpkg-dev)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
. "$source/tests/sdk/example_build.sh"
die() { echo "FAIL: $*"; exit 1; }
no() { echo "FAIL: $*"; fail=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; die "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
runtime=$(ls "$tmp"/packages/vorn_*.deb) dev=$(ls "$tmp"/packages/vorn-dev_*.deb) ||
  die "cpack made no vorn and vorn-dev packages"
ls -l "$runtime" "$dev"

# What the install rules of each component put in place, as the package lists it.
listed() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
for pair in "runtime:$runtime" "development:$dev"; do
  component=${pair%%:*} deb=${pair#*:}
  stage=$tmp/stage-$component
  DESTDIR=$stage cmake --install "$build" --prefix /usr --component "$component" \
    >/dev/null 2>&1 || die "cmake --install --component $component"
  (cd "$stage" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/$component.rules"
  listed "$deb" >"$tmp/$component.listed"
  diff -u "$tmp/$component.rules" "$tmp/$component.listed" ||
    no "$component: the package does not list what the install rules put in place"
done
# The files the SDK promises, whatever else the rules add.
while read -r component path; do
  grep -qx "usr/$path" "$tmp/$component.listed" || no "$component package lacks /usr/$path"
done <<EOF_FILES
runtime bin/vorn
runtime bin/mw-gallery
runtime $libdir/vorn/plug-ins/emboss
runtime share/man/man1/vorn.1
runtime share/man/man1/vorn-emboss.1
runtime share/man/man1/mw-gallery.1
runtime $libdir/libvorn.so.0
runtime $libdir/libvorn-mw.so.0
development include/vorn/vorn.h
development include/vorn/mw.h
development $libdir/libvorn.so
development $libdir/libvorn-mw.so
development $libdir/pkgconfig/vorn-plug-in.pc
development $libdir/pkgconfig/vorn-mw.pc
development $libdir/cmake/Vorn/VornConfig.cmake
development $libdir/cmake/Vorn/VornPlugIn.cmake
development share/doc/vorn-dev/writing-plug-ins.md
development share/doc/vorn-dev/examples/threshold/CMakeLists.txt
development share/doc/vorn-dev/examples/threshold/Makefile
EOF_FILES

# Dependencies from dpkg-shlibdeps; the development files need the libraries of their version.
depends=$(dpkg-deb -f "$runtime" Depends)
echo "vorn depends: $depends"
for lib in libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libgdk-pixbuf-2.0-0; do
  echo "$depends" | grep -q "\b$lib\b" || no "vorn does not depend on $lib"
done
dpkg-deb -f "$dev" Depends | grep -q "vorn (= $version)" || no "vorn-dev does not depend on vorn (= $version)"

root=$tmp/root
dpkg-deb -x "$runtime" "$root" && dpkg-deb -x "$dev" "$root" || die "dpkg-deb -x"
for f in $(cd "$root" && find . -type f); do
  if [ "$(head -c 4 "$root/$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    readelf -S "$root/$f" | grep -Eq '\.(symtab|debug_info)' && no "$f is not stripped"
  fi
done

# The example against the scratch root only.
cp -r "$source/examples/threshold" "$tmp/threshold"
cmake_build "$tmp/threshold" "$root/usr"
[ -x "$root/usr/$libdir/vorn/plug-ins/threshold" ] || die "threshold not installed into the root"
make_build "$tmp/threshold" "$root/usr/$libdir/pkgconfig"

# The guide's commands for the unpacked packages, as written, from the packages' folder
# with a home of the test's: vorn on PATH, pkg-config and CMake pointed at the root. The
# build tree's library folder stands for the multiarch one of scripts/package.
guide=$(awk '/^```sh$/ { block = ""; inside = 1; next }
  inside && /^```$/ { inside = 0; if (block ~ /dpkg-deb -x/) print block; next }
  inside { block = block $0 "\n" }' "$source/docs/writing-plug-ins.md" |
  sed "s|lib/\$(dpkg-architecture -qDEB_HOST_MULTIARCH)|$libdir|")
[ -n "$guide" ] || die "docs/writing-plug-ins.md has no dpkg-deb -x block"
mkdir "$tmp/home"
(cd "$tmp/packages" && HOME=$tmp/home && export HOME && eval "$(printf '%b' "$guide")" &&
  pkg-config --variable=plugindir vorn-plug-in &&
  cmake --find-package -DNAME=Vorn -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=COMPILE) \
  >"$tmp/guide.log" 2>&1 || { cat "$tmp/guide.log"; die "the guide's unpacking commands"; }
grep -qx "  $tmp/home/vorn-root/usr/bin/../$libdir/vorn/plug-ins" "$tmp/guide.log" ||
  { cat "$tmp/guide.log"; no "vorn --version names no plug-in folder in the root"; }
grep -q "^$tmp/home/vorn-root/usr/$libdir/pkgconfig/.*/vorn/plug-ins$" "$tmp/guide.log" ||
  no "pkg-config from the guide's PKG_CONFIG_PATH gives no plug-in folder in the root"
grep -q -- "-I$tmp/home/vorn-root/usr/include/vorn" "$tmp/guide.log" ||
  no "CMake with the guide's environment finds no Vorn in the root"

expect="$python $source/tests/sdk/expect_filters.py"
$expect make "$tmp/in.png" rgba
export VORN_DATA_DIR=$tmp/data XDG_CACHE_HOME=$tmp/cache
"$root/usr/bin/vorn" run plug_in_threshold "$tmp/in.png" -o "$tmp/out.png" --low 30 --high 220 \
  --invert 0 >/dev/null || no "the unpacked vorn did not run the example"
$expect threshold "$tmp/in.png" "$tmp/out.png" 30 220 0 || fail=1
"$root/usr/bin/vorn" run plug_in_threshold "$tmp/in.png" -o "$tmp/out2.png" --low 30 --high 220 \
  --invert 1 --plug-in "$tmp/threshold/threshold" >/dev/null || no "the pkg-config build did not run"
$expect threshold "$tmp/in.png" "$tmp/out2.png" 30 220 1 || fail=1
exit $fail
