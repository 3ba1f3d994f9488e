#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles the C# Reader (bindings/csharp/Reader.cs over Tarniv.cs) with Mono's
# compiler and runs its checks against the built libtarniv.so and tarniv-emu
# readers; then the C# example of examples/ against the sample card.
#   csharp_reader.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "$1" && pwd)
src=$2
mcs -nologo -warnaserror -out:"$work/reader.exe" "$src/bindings/csharp/Tarniv.cs" "$src/bindings/csharp/Reader.cs" \
    "$here/csharp/ReaderCheck.cs" || fail "mcs"
cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$build/tarniv-emu" "$work/memory" --card "sle4442=$work/card.txt"
start_reader "$build/tarniv-emu" "$work/processor" --card processor
expect_output "C# Reader under Mono" " passed, 0 failed" \
    env LD_LIBRARY_PATH="$build" mono "$work/reader.exe" "$work/memory" "$work/processor"
mcs -nologo -warnaserror -out:"$work/example.exe" "$src/bindings/csharp/Tarniv.cs" "$src/bindings/csharp/Reader.cs" \
    "$src/examples/csharp/MemoryCard.cs" || fail "mcs (example)"
cp "$src/tools/samples/sle4442.txt" "$work/card2.txt"
start_reader "$build/tarniv-emu" "$work/memory2" --card "sle4442=$work/card2.txt"
expect_output "C# example" "0x30: Hello" env LD_LIBRARY_PATH="$build" mono "$work/example.exe" "$work/memory2" 123456
out=$(LD_LIBRARY_PATH="$build" mono "$work/example.exe" "$work/memory2" 000000 2>&1) && fail "C# example, wrong code: exit 0"
grep -qF "wrong code: 2 attempts left" <<<"$out" || fail "C# example, wrong code: $out"
echo "ok: C# example, wrong code"
for p in "${emu_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
emu_pids=()
