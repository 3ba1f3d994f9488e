#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows link benchmark against TARNIV.dll under Wine, with a
# virtual reader (a processor card on its contacts) served from the Linux side
# behind COM5 in a fresh Wine prefix.
#   run-under-wine.sh WIN32_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
win=$1
linux=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarniv-winbench.XXXXXX")
emu_pid=""
cleanup() {
    [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
mkdir -p "$prefix/dosdevices"
"$linux/tarniv-emu" --link "$prefix/dosdevices/com5" --card processor >"$prefix/emu.out" 2>&1 &
emu_pid=$!
for _ in $(seq 100); do [ -L "$prefix/dosdevices/com5" ] && break; sleep 0.05; done
[ -L "$prefix/dosdevices/com5" ] || { echo "virtual reader did not start"; exit 1; }
cp "$win/TARNIV.dll" "$win/tarniv_winbench.exe" "$prefix/"
cd "$prefix"
TARNIV_BENCH_COM=COM5 wine ./tarniv_winbench.exe
