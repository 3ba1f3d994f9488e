#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The examples of examples/ run against virtual readers, as the README tells a
# developer to try them: the C memory-card program and the Python one on a copy
# of the sample SLE4442-kind card (right code, then a wrong one), the C
# processor-card program on a processor card.
#   examples.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$1
src=$2
emu=$build/tarniv-emu
examples=$build/examples

# expect_exit "WHAT" CODE TEXT COMMAND...: COMMAND exits CODE and prints TEXT.
expect_exit() {
    local what=$1 code=$2 text=$3; shift 3
    local out status=0
    out=$("$@" 2>&1) || status=$?
    [ "$status" -eq "$code" ] || fail "$what: exit $status, not $code ($out)"
    grep -qF -- "$text" <<<"$out" || fail "$what: '$text' not in: $out"
    echo "ok: $what"
}

cp "$src/tools/samples/sle4442.txt" "$work/card.txt"
start_reader "$emu" "$work/sle4442" --card "sle4442=$work/card.txt"
expect_output "C memory card" "0x30:    Hello" "$examples/memory_card" "$work/sle4442" 123456
expect_exit "C memory card, wrong code" 1 "wrong code: 2 attempts left" "$examples/memory_card" "$work/sle4442" 000000
expect_exit "C memory card, no reader" 3 "no reader" "$examples/memory_card" "$work/nothing"

start_reader "$emu" "$work/processor" --card processor
expect_output "C processor card" "reply    48 65 6C 6C 6F" "$examples/processor_card" "$work/processor"

if command -v python3 >/dev/null; then
    cp "$src/tools/samples/sle4442.txt" "$work/card2.txt"
    start_reader "$emu" "$work/sle4442b" --card "sle4442=$work/card2.txt"
    export PYTHONPATH=$src/bindings/python TARNIV_LIB=$build/libtarniv.so
    expect_output "Python memory card" "0x30: Hello" python3 "$src/examples/python/memory_card.py" "$work/sle4442b"
    expect_exit "Python memory card, wrong code" 1 "wrong code: 2 attempts left" \
        python3 "$src/examples/python/memory_card.py" "$work/sle4442b" 000000
fi

# On their own, against an installed library: the way the README builds them.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "examples configure against the installed package"; }
cmake --build "$work/examples" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "examples build"; }
expect_output "installed-library memory card" "0x30:    Hello" "$work/examples/memory_card" "$work/sle4442" 123456

# The readers save their cards as they stop: let them finish before the clean-up.
for p in "${emu_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
emu_pids=()
