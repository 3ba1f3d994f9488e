#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Linux build into a fresh prefix, checks what landed there, and
# builds a small C program against the installed library twice: through the
# CMake package (find_package) and through pkg-config; both read a virtual
# SLE4442-kind card.
#   install_consumer.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$1
src=$2
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

version=$(sed -n 's/^project(tarniv VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*}
for f in include/tarniv.h lib/libtarniv.so lib/libtarniv.so.$major lib/cmake/tarniv/tarnivConfig.cmake \
         lib/cmake/tarniv/tarnivConfigVersion.cmake lib/cmake/tarniv/tarnivTargets.cmake lib/pkgconfig/tarniv.pc \
         bin/tarniv bin/tarniv-emu share/man/man1/tarniv.1 share/man/man1/tarniv-emu.1 \
         lib/python3/dist-packages/tarniv/__init__.py share/tarniv/samples/sle4442.txt share/doc/tarniv/LICENSE \
         share/tarniv/csharp/Reader.cs; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -L "$prefix/lib/libtarniv.so" ] || fail "libtarniv.so is not a link"
soname=$(readelf -d "$prefix/lib/libtarniv.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libtarniv.so.$major" ] || fail "SONAME is '$soname'"
grep -q "^Version: $version\$" "$prefix/lib/pkgconfig/tarniv.pc" || fail "tarniv.pc does not carry $version"
expect_output "installed tarniv --version" "tarniv $version" "$prefix/bin/tarniv" --version
expect_output "installed tarniv version" "tarniv $version" "$prefix/bin/tarniv" --virtual processor version
expect_output "installed tarniv-emu --version" "tarniv-emu $version" "$prefix/bin/tarniv-emu" --version
man -l "$prefix/share/man/man1/tarniv.1" >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] || fail "tarniv.1 does not format"

cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$prefix/bin/tarniv-emu" "$work/reader" --card "sle4442=$work/card.txt"
expected="type 10: TARNIV SAMPLE CA"

# The CMake package, as a project outside this tree finds it.
cmake -S "$here/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 \
    || { cat "$work/consumer.log"; fail "configuring against the CMake package"; }
cmake --build "$work/cmake-consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building"; }
expect_output "find_package(tarniv) consumer" "$expected" "$work/cmake-consumer/card_reader" "$work/reader"
# Asking for a version the package cannot satisfy is refused.
printf 'cmake_minimum_required(VERSION 3.20)\nproject(x NONE)\nfind_package(tarniv 99 REQUIRED)\n' >"$work/CMakeLists.txt"
if cmake -S "$work" -B "$work/too-new" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    fail "find_package(tarniv 99) was satisfied by $version"
fi

# pkg-config, with the prefix moved elsewhere: the .pc file follows it.
mv "$prefix" "$work/moved"
prefix=$work/moved
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion tarniv)" = "$version" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046
cc -o "$work/pc-consumer" "$here/consumer/main.c" $(pkg-config --cflags --libs tarniv) || fail "building with pkg-config"
expect_output "pkg-config consumer" "$expected" env LD_LIBRARY_PATH="$prefix/lib" "$work/pc-consumer" "$work/reader"
LD_LIBRARY_PATH="$prefix/lib" ldd "$work/pc-consumer" | grep "libtarniv.so.$major => $prefix/lib/" >/dev/null || fail "consumer is not linked to the installed library"
# The installed Python package finds the installed library by the usual search.
expect_output "installed Python package" "a9993e364706816aba3e25717850c26c9cd0d89d" \
    env -u TARNIV_LIB PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$prefix/lib" \
    python3 -c 'import tarniv; print(tarniv.sha1(b"abc").hex(), tarniv.library().path)'
echo "install and consumers passed"
