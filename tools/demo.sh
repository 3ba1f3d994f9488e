#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The first thing to run: a virtual SLE4442-kind reader with a sample card,
# driven with the tarniv command exactly as a real reader would be.
#   tools/demo.sh BUILD_DIR
set -uo pipefail
build=${1:-build/linux}
here=$(cd "$(dirname "$0")" && pwd)
tarniv=$build/tools/tarniv
work=$(mktemp -d "${TMPDIR:-/tmp}/tarniv-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
card=$work/sle4442.txt
cp "$here/samples/sle4442.txt" "$card"

step() {  # description, then the tarniv arguments
    local what=$1; shift
    printf '\n%s# %s%s\n$ tarniv %s\n' "$bold" "$what" "$plain" "$*"
    "$tarniv" "$@"
    printf '(exit code %d)\n' $?
}
bold='' plain=''
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; fi
v=(--virtual "sle4442=$card")

echo "A virtual reader with an SLE4442-kind card from tools/samples/sle4442.txt"
echo "(code 12 34 56, three attempts). Each tarniv run starts the reader in-process"
echo "on a pseudo-terminal and saves the card back to its image afterwards."
step "What card is this?" "${v[@]}" detect
step "The first 32 bytes" "${v[@]}" read 0 32
step "A wrong code: one attempt is spent" "${v[@]}" verify 3 000000
step "The right code: all attempts restored" "${v[@]}" verify 3 123456
step "Write 5 bytes at 0x30 (the code is presented in the same session)" "${v[@]}" write 0x30 48656C6C6F --code 123456
step "Read them back" "${v[@]}" read 0x20 32
step "The same, for scripts" "${v[@]}" --json read 0x30 5
printf '\n%s# The exchanges of a verification (--trace), the code bytes masked%s\n' "$bold" "$plain"
printf '$ tarniv --trace %s verify 3 123456 2>&1 | grep -m 4 "[*][*]"\n' "${v[*]}"
"$tarniv" --trace "${v[@]}" verify 3 123456 2>&1 >/dev/null | grep -m 4 '[*][*]'
printf '(%d exchanges in all)\n' "$("$tarniv" --trace "${v[@]}" verify 3 123456 2>&1 >/dev/null | grep -c '^trace >')"

echo
echo "A processor card, briefly:"
p=(--virtual processor)
step "Its answer to reset" "${p[@]}" reset
step "One command (READ BINARY, 8 bytes)" "${p[@]}" apdu 00B0000008
step "SHA-1, no reader needed" sha1 616263
