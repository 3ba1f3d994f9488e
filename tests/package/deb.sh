#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages as ./run deb does: a build of this tree configured
# by cmake/debian-build.cmake (for /usr, without the tests; kept in
# LINUX_BUILD_DIR/deb-build, so that a second run only rebuilds what changed),
# then cpack. Checks each package's
# control fields and contents, unpacks them with dpkg-deb -x and runs the
# packaged programs, the library from Python, and a C program built with
# pkg-config against the unpacked development package. The packages are left
# in LINUX_BUILD_DIR/deb-build/packages for the lintian test.
#   deb.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "$1" && pwd)
src=$2
version=$(sed -n 's/^project(tarniv VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
debbuild=$build/deb-build
out=$debbuild/packages

if [ ! -f "$debbuild/build.ninja" ]; then
    cmake -C "$src/cmake/debian-build.cmake" -S "$src" -B "$debbuild" -G Ninja \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure for /usr"; }
fi
cmake --build "$debbuild" -j "${TARNIV_TEST_JOBS:-4}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build for /usr"; }
rm -rf "$out"
(cd "$debbuild" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
rm -rf "$out/_CPack_Packages"
echo "ok: cpack made $(cd "$out" && echo *.deb)"

deb() { echo "$out/${1}_${version}_${2:-$arch}.deb"; }
for p in libtarniv0 libtarniv-dev tarniv-tools python3-tarniv; do
    a=$arch; [ $p = python3-tarniv ] && a=all
    f=$(deb $p $a)
    [ -f "$f" ] || fail "no $(basename "$f") ($(ls "$out"))"
    [ "$(dpkg-deb -f "$f" Package)" = $p ] || fail "$p: Package field"
    [ "$(dpkg-deb -f "$f" Version)" = "$version" ] || fail "$p: Version field"
    [ "$(dpkg-deb -f "$f" Architecture)" = $a ] || fail "$p: Architecture field"
    grep -q '^[A-Z][a-z]* [A-Z][a-z]* <[a-z.]*@tarniv\.org>$' <<<"$(dpkg-deb -f "$f" Maintainer)" \
        || fail "$p: Maintainer field ($(dpkg-deb -f "$f" Maintainer))"
    listing=$(dpkg-deb -c "$f")
    grep -q " ./usr/share/doc/$p/copyright\$" <<<"$listing" || fail "$p: no copyright file"
    grep -q " ./usr/share/doc/$p/changelog.gz\$" <<<"$listing" || fail "$p: no changelog"
    if grep '/man/man[0-9]/' <<<"$listing" | grep -v '/$' | grep -v '\.gz\( ->\|$\)'; then
        fail "$p: manual pages not compressed"
    fi
done
echo "ok: control fields, copyright, changelog, compressed manual pages"
grep -q libc6 <<<"$(dpkg-deb -f "$(deb libtarniv0)" Depends)" || fail "libtarniv0 Depends lacks the C library"
grep -qF "libtarniv0 (= $version)" <<<"$(dpkg-deb -f "$(deb libtarniv-dev)" Depends)" || fail "libtarniv-dev Depends"
grep -qF "libtarniv0" <<<"$(dpkg-deb -f "$(deb python3-tarniv all)" Depends)" || fail "python3-tarniv Depends"
dpkg-deb --ctrl-tarfile "$(deb libtarniv0)" | tar -xO ./shlibs | grep -x "libtarniv $major libtarniv0 (= $version)" \
    || fail "libtarniv0 shlibs"
dpkg-deb --ctrl-tarfile "$(deb libtarniv0)" | tar -xO ./triggers | grep -x "activate-noawait ldconfig" \
    || fail "libtarniv0 has no ldconfig trigger"
echo "ok: dependencies, shlibs, trigger"

# Each package holds its own part, and only it.
contents() { dpkg-deb -c "$1" | awk '$6 != "./" { print substr($6, 3) }'; }
expect_in() {  # package file...
    local p=$1; shift
    local list; list=$(contents "$p")
    for f in "$@"; do grep -qx "$f" <<<"$list" || fail "not in $(basename "$p"): $f"; done
}
lib=usr/lib/$multiarch
expect_in "$(deb libtarniv0)" $lib/libtarniv.so.$major $lib/libtarniv.so.$version
expect_in "$(deb libtarniv-dev)" usr/include/tarniv.h usr/include/tarniv_status.h $lib/libtarniv.so \
    $lib/pkgconfig/tarniv.pc $lib/cmake/tarniv/tarnivConfig.cmake $lib/cmake/tarniv/tarnivTargets.cmake \
    usr/share/tarniv/csharp/Reader.cs
expect_in "$(deb tarniv-tools)" usr/bin/tarniv usr/bin/tarniv-emu usr/share/man/man1/tarniv.1.gz \
    usr/share/man/man1/tarniv-emu.1.gz usr/share/tarniv/samples/sle4442.txt
expect_in "$(deb python3-tarniv all)" usr/lib/python3/dist-packages/tarniv/__init__.py
if command -v doxygen >/dev/null; then
    expect_in "$(deb libtarniv-dev)" usr/share/man/man3/tarniv_mem.3.gz usr/share/man/man3/CT_open.3.gz
fi
[ "$(contents "$(deb libtarniv0)" | grep -v '/$' | grep -vc '^usr/share/')" -eq 2 ] || fail "libtarniv0 holds more than the library"
contents "$(deb tarniv-tools)" | grep "^$lib/.\|^usr/include/." && fail "tarniv-tools holds library files"
echo "ok: the split"

root=$work/root
for f in "$out"/*.deb; do dpkg-deb -x "$f" "$root"; done
gzip -dc "$root/usr/share/doc/libtarniv0/changelog.gz" | sed -n 1p | grep -qF "tarniv ($version)" \
    || fail "the changelog's last entry is not $version"
grep -q "^License: Expat" "$root/usr/share/doc/libtarniv0/copyright" || fail "copyright names no licence"
expect_output "packaged tarniv --version" "tarniv $version" "$root/usr/bin/tarniv" --version
expect_output "packaged tarniv --virtual" "type    10" "$root/usr/bin/tarniv" --virtual sle4442 detect
expect_output "packaged tarniv-emu --version" "tarniv-emu $version" "$root/usr/bin/tarniv-emu" --version
if command -v man >/dev/null; then
    man -l "$root/usr/share/man/man1/tarniv.1.gz" >/dev/null 2>&1 || fail "tarniv.1.gz does not format"
fi
expect_output "packaged library from Python" "a9993e364706816aba3e25717850c26c9cd0d89d" \
    env TARNIV_LIB="$root/$lib/libtarniv.so.$major" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    python3 -c 'import tarniv; print(tarniv.sha1(b"abc").hex())'
# shellcheck disable=SC2046
cc -o "$work/consumer" "$here/consumer/main.c" $(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --cflags --libs tarniv) \
    || fail "building with the packaged pkg-config file"
cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$root/usr/bin/tarniv-emu" "$work/reader" --card "sle4442=$work/card.txt"
expect_output "pkg-config consumer of the packages" "type 10: TARNIV SAMPLE CA" \
    env LD_LIBRARY_PATH="$root/$lib" "$work/consumer" "$work/reader"
for p in "${emu_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
emu_pids=()
echo "Debian packages passed"
