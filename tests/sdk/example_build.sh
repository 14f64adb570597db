# Sourced by the SDK tests: builds of a plug-in folder against an SDK prefix, as an outside
# author makes them, with warnings as errors and $VORN_EXAMPLE_FLAGS (the sanitizer flags of a
# sanitizer build, whose instrumented libraries only load into instrumented programs). Each
# prints its log and ends the test when the build fails. Needs $tmp and die().
flags=${VORN_EXAMPLE_FLAGS:-}

# cmake_build FOLDER PREFIX: configure, build and install with find_package(Vorn).
cmake_build() {
  { cmake -S "$1" -B "$1/build" -DCMAKE_PREFIX_PATH="$2" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" &&
    cmake --build "$1/build" && cmake --install "$1/build"; } >"$tmp/cmake.log" 2>&1 ||
    { cat "$tmp/cmake.log"; die "the CMake build of $1 against $2"; }
}

# make_build FOLDER PKG_CONFIG_DIR [TARGET]: make with the folder's Makefile and pkg-config.
make_build() {
  PKG_CONFIG_PATH="$2" make -C "$1" CXX="c++ $flags" CXXFLAGS="-O2 -Wall -Wextra -Werror" ${3:-} \
    >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; die "the pkg-config build of $1 with $2"; }
}
