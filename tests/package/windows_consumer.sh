#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the Windows distribution zip and links small programs against its
# import libraries: the C program of the Linux consumer test with the MinGW
# linker and libtarniv.dll.a (directly and through the zip's CMake package),
# the first program of its README.txt, and an MSVC-style caller (clang for the
# MSVC target) with lld-link and TARNIV.lib. All run under Wine against a
# virtual SLE4442-kind card behind COM7 (COM3 for the README.txt program).
#   windows_consumer.sh WIN_BUILD_DIR LINUX_BUILD_DIR win32|win64
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
win=$1
linux=$2
arch=$3
src=$(cd "$here/../.." && pwd)
# The system import libraries come from MinGW, whose x86 objects carry no
# safe-exception-handler table: /safeseh:no is for them, not for TARNIV.lib.
if [ "$arch" = win32 ]; then triple=i686-w64-mingw32; msvc=i686-pc-windows-msvc; machine="/machine:x86 /safeseh:no"
else triple=x86_64-w64-mingw32; msvc=x86_64-pc-windows-msvc; machine=/machine:x64; fi

zip=$(cd "$win" && ls "$PWD"/dist/tarniv-*-"$arch".zip)
(cd "$work" && cmake -E tar xf "$zip")
dist=$(ls -d "$work"/tarniv-*-"$arch")
for f in TARNIV.dll README.txt LICENSE.txt include/tarniv.h include/tarniv_status.h lib/libtarniv.dll.a lib/TARNIV.lib lib/TARNIV.def \
         lib/cmake/tarniv/tarnivConfig.cmake lib/cmake/tarniv/tarnivConfigVersion.cmake \
         bindings/vb/TARNIV.bas bindings/csharp/Tarniv.cs bindings/python/tarniv/__init__.py; do
    [ -e "$dist/$f" ] || fail "$arch zip lacks $f"
done
echo "ok: $arch zip contents"

run=$work/run
mkdir -p "$run"
cp "$dist/TARNIV.dll" "$run/"
"$triple-gcc" -O2 -I"$dist/include" -o "$run/card_reader.exe" "$here/consumer/main.c" -L"$dist/lib" -ltarniv \
    || fail "MinGW link against libtarniv.dll.a"
# The same program through the zip's CMake package, as a MinGW project finds it.
cmake -S "$here/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-${triple%%-*}.cmake" -DCMAKE_PREFIX_PATH="$dist" >"$work/cmake.log" 2>&1 \
    && cmake --build "$work/cmake-consumer" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(tarniv) with the zip"; }
cp "$work/cmake-consumer/card_reader.exe" "$run/cmake_reader.exe"
# The first program of the zip's README.txt, as it stands there.
sed -n '/^    #include <stdio.h>/,$p' "$dist/README.txt" | sed 's/^    //' >"$work/first.c"
"$triple-gcc" -O2 -I"$dist/include" -o "$run/first.exe" "$work/first.c" -L"$dist/lib" -ltarniv \
    || fail "the README.txt program does not build"
clang --target="$msvc" -O2 -ffreestanding -fno-stack-protector -I"$dist/include" -c "$here/windows/msvc_consumer.c" \
    -o "$work/msvc_consumer.obj" || fail "compiling for the MSVC target"
lld-link /nologo /entry:start /subsystem:console /nodefaultlib $machine "$work/msvc_consumer.obj" \
    "$dist/lib/TARNIV.lib" "/usr/$triple/lib/libkernel32.a" "/usr/$triple/lib/libmsvcrt.a" \
    /out:"$run/msvc_consumer.exe" || fail "lld-link against TARNIV.lib"
# Neither program may carry the library inside: both load TARNIV.dll.
for exe in card_reader cmake_reader first msvc_consumer; do
    imports=$("$triple-objdump" -p "$run/$exe.exe" | grep 'DLL Name:')
    grep -q 'DLL Name: TARNIV.dll' <<<"$imports" || fail "$exe.exe does not import TARNIV.dll"
done

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$arch
wineboot -i >/dev/null 2>&1
cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$linux/tarniv-emu" "$WINEPREFIX/dosdevices/com7" --card "sle4442=$work/card.txt"
ln -s "$(readlink "$WINEPREFIX/dosdevices/com7")" "$WINEPREFIX/dosdevices/com3"  # the README.txt port
cd "$run"
expect_output "$arch README.txt program" "type 10, status 0x9000" wine ./first.exe
expect_output "$arch MinGW-linked program" "type 10: TARNIV SAMPLE CA" wine ./card_reader.exe COM7
expect_output "$arch program built through the CMake package" "type 10: TARNIV SAMPLE CA" wine ./cmake_reader.exe COM7
expect_output "$arch lld-linked program" "9 passed, 0 failed" env TARNIV_TEST_COM=COM7 wine ./msvc_consumer.exe
wineserver -k 2>/dev/null || true
echo "$arch import libraries passed"
