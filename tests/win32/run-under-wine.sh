#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows test program against TARNIV.dll under Wine, with virtual
# readers served from the Linux side: a serial one behind COM5, a second
# serial one behind COM6 (an SLE4442 card on its contacts), one behind COM7 (a
# fresh AT88SC1608 kind card), one behind COM9 (an AT88 protected card), two
# slow lines behind COM8 and COM10 and a USB one behind zqkey3, all symlinks in
# a fresh Wine prefix's dosdevices.
#   run-under-wine.sh WIN32_BUILD_DIR LINUX_BUILD_DIR
# The prefix is 32-bit unless WINEARCH=win64 is set (for the 64-bit DLL).
set -euo pipefail
win=$1
linux=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarniv-wine.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=${WINEARCH:-win32}
wineboot -i >/dev/null 2>&1
mkdir -p "$prefix/dosdevices"

start_reader() {  # link name, extra options
    local link=$prefix/dosdevices/$1; shift
    "$linux/tarniv-emu" --link "$link" "$@" >"$prefix/emu-$(basename "$link").out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -L "$link" ] && return 0; sleep 0.05; done
    echo "virtual reader for $link did not start"; return 1
}
start_reader com5 --card processor --card generic=A2131091
start_reader com6 --card sle4442
start_reader com7 --card at1608
start_reader com9 --card at88-16384
start_reader zqkey3 --usb
# Slow lines: every reply one byte at a time, inside and beyond the read time-out.
start_reader com8 --trickle 900
start_reader com13 --trickle 1400
# Two empty blocks ahead of every reply, in one burst with it.
start_reader com14 --card processor --empty-blocks 2
# Ports from COM10 on are opened by their device names (\\.\COM10).
start_reader com10 --card 24c16
start_reader com11 --card 24c64
start_reader com12 --card dataflash
start_reader com41 --card type11

# A reader on loopback sockets, raw and telnet (RFC 2217), reached through Winsock.
"$linux/tarniv-emu" --card processor --listen 0 --listen-rfc2217 0 >"$prefix/emu-net.out" 2>"$prefix/emu-net.err" &
pids+=($!)
for _ in $(seq 100); do [ "$(wc -l <"$prefix/emu-net.out")" -ge 3 ] && break; sleep 0.05; done
tcp_name=$(sed -n 2p "$prefix/emu-net.out")
rfc2217_name=$(sed -n 3p "$prefix/emu-net.out")

cp "$win/TARNIV.dll" "$win/tarniv_wintest.exe" "$prefix/"
cd "$prefix"
TARNIV_TEST_COM=COM5 TARNIV_TEST_COM2=COM6 TARNIV_TEST_COM3=COM7 TARNIV_TEST_USB=usb3 TARNIV_TEST_AT88=COM9 \
    TARNIV_TEST_SLOW_COM=COM8 TARNIV_TEST_SLOWER_COM='\\.\COM13' \
    TARNIV_TEST_BURST_COM='\\.\COM14' \
    TARNIV_TEST_COM_24C16='\\.\COM10' TARNIV_TEST_COM_24C64='\\.\COM11' TARNIV_TEST_COM_DATAFLASH='\\.\COM12' \
    TARNIV_TEST_COM_TYPE11='\\.\COM41' TARNIV_TEST_TCP="$tcp_name" TARNIV_TEST_RFC2217="$rfc2217_name" \
    wine ./tarniv_wintest.exe
