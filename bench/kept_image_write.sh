#!/bin/sh
# SPDX-License-Identifier: MIT
# A whole-card DataFlash write (540,672 bytes) through tarniv-emu on a
# pseudo-terminal, with the card kept in an image file as it changes
# (--card dataflash=IMAGE) and without one (--card dataflash): the cost of
# keeping the card on disk. Usage: bench/kept_image_write.sh [BUILD_DIR] [RUNS]
set -eu
BUILD=${1:-build/linux}
RUNS=${2:-2}
DIR=$(mktemp -d /tmp/tarniv-kept-bench.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(540672)))" > "$DIR/card.bin"

one_run() {  # $1: kept or plain; prints seconds
    rm -f "$DIR/image.txt"
    if [ "$1" = kept ]; then card="dataflash=$DIR/image.txt"; else card=dataflash; fi
    "$BUILD/tarniv-emu" --card "$card" --link "$DIR/reader" > "$DIR/emu.out" 2>&1 &
    emu=$!
    while [ ! -e "$DIR/reader" ]; do sleep 0.05; done
    start=$(date +%s.%N)
    "$BUILD/tools/tarniv" --port "$DIR/reader" write 0 --in "$DIR/card.bin" > /dev/null
    end=$(date +%s.%N)
    kill "$emu"
    wait "$emu" || true
    echo "$start $end" | awk '{ printf "%.2f\n", $2 - $1 }'
}

kept=0
plain=0
i=0
while [ "$i" -lt "$RUNS" ]; do
    k=$(one_run kept)
    p=$(one_run plain)
    echo "run $i: kept ${k} s, without an image ${p} s"
    kept=$(echo "$kept $k" | awk '{ print $1 + $2 }')
    plain=$(echo "$plain $p" | awk '{ print $1 + $2 }')
    i=$((i + 1))
done
echo "$kept $plain" | awk '{ printf "whole-card DataFlash write: kept %.2f s, without %.2f s, ratio %.2f (limit 1.5)\n", $1, $2, $1 / $2 }'
