#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures, builds and installs the library alone in a fresh folder:
# -DTARNIV_BUILD_TESTS=OFF and the tool, the virtual reader and the bindings
# OFF. GoogleTest, OpenSSL and CLI11 are made unfindable for CMake, and every
# header the compiler read (the depfiles Ninja keeps) is checked to come from
# the tree or the C/C++ runtime, not from any of them. The installed tree has
# the library, its headers, the CMake package and the .pc file, and no program;
# a C program builds against it with pkg-config.
#   library_alone.sh SOURCE_DIR C_COMPILER CXX_COMPILER
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
src=$1
build=$work/build
prefix=$work/prefix
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" \
    -DTARNIV_BUILD_TESTS=OFF -DTARNIV_BUILD_TOOLS=OFF -DTARNIV_BUILD_EMULATOR=OFF -DTARNIV_BUILD_BINDINGS=OFF \
    -DTARNIV_DOCS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "configure, the library alone"; }
echo "ok: configured"
cmake --build "$build" -j "${TARNIV_TEST_JOBS:-4}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build, the library alone"; }
echo "ok: built"

# Every header any object was compiled from.
ninja -C "$build" -t deps | awk '/^    / { print $1 }' | sort -u >"$work/headers"
[ -s "$work/headers" ] || fail "no header dependencies recorded"
if grep -E '/(gtest|gmock|openssl|CLI)/' "$work/headers"; then
    fail "the library alone read the headers above"
fi
echo "ok: no header of GoogleTest, OpenSSL or CLI11 read ($(wc -l <"$work/headers") headers)"
grep -Ei 'gtest|openssl|cli11' "$build/CMakeCache.txt" | grep -v '^//\|DISABLE_FIND_PACKAGE' && fail "the cache names them"
echo "ok: the cache names none of them"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for f in include/tarniv.h include/tarniv_status.h lib/libtarniv.so lib/cmake/tarniv/tarnivConfig.cmake \
         lib/pkgconfig/tarniv.pc; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ ! -e "$prefix/bin" ] || fail "programs installed: $(ls "$prefix/bin")"
echo "ok: installed the library, its headers and package files, and no program"
# shellcheck disable=SC2046
"$2" -o "$work/consumer" "$here/consumer/main.c" $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs tarniv) \
    || fail "a program against the library alone"
expect_output "a program against the library alone" "no reader on $work/none" \
    sh -c "LD_LIBRARY_PATH='$prefix/lib' '$work/consumer' '$work/none'; [ \$? -eq 3 ]"
echo "the library alone passed"
