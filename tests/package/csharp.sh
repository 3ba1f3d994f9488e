#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles the C# declarations with Mono's compiler and runs them against the
# built libtarniv.so and a tarniv-emu reader.
#   csharp.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "$1" && pwd)
src=$2
mcs -nologo -warnaserror -out:"$work/check.exe" "$src/bindings/csharp/Tarniv.cs" "$here/csharp/Check.cs" \
    || fail "mcs"
cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$build/tarniv-emu" "$work/reader" --card "sle4442=$work/card.txt"
expect_output "C# declarations under Mono" " passed, 0 failed" env LD_LIBRARY_PATH="$build" mono "$work/check.exe" "$work/reader"
