#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a fuzzing build from its seeds and the corpus
# grown by earlier runs.
#   fuzz/run-targets.sh BUILD_DIR SECONDS [extra libFuzzer options...]
# Each target reads the named inputs of fuzz/seeds/<name>/ and writes what it
# finds into its grown corpus, BUILD_DIR/../fuzz-corpus/<name>/ (build/fuzz-corpus/
# for build/fuzz; FUZZ_CORPUS names another folder), which stays under build/
# and out of the repository. fuzz/dict/<name>.dict is used when there is one.
# Exits nonzero when any target found a crash; the reproducer stays in
# BUILD_DIR. Once the crash is fixed, its input joins fuzz/seeds/<name>/ under
# a name that says what it broke, so every later run starts from it.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=$1; seconds=$2; shift 2
grown=${FUZZ_CORPUS:-$(dirname "$build")/fuzz-corpus}
status=0
targets=0
for f in "$build"/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f"); name=${name#fuzz_}
    targets=$((targets + 1))
    seeds="fuzz/seeds/$name"
    if [ ! -d "$seeds" ]; then
        printf '%-16s FAILED (no seeds: %s/ is missing)\n' "$name" "$seeds"
        status=1
        continue
    fi
    corpus="$grown/$name"
    mkdir -p "$corpus"
    dict=()
    [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
    # The first folder is the one libFuzzer writes to; the seeds are only read.
    if "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$name-" "${dict[@]}" "$@" \
        "$corpus" "$seeds" >"$build/$name.log" 2>&1; then
        printf '%-16s %s\n' "$name" "$(grep -E '^#[0-9]+.*DONE' "$build/$name.log" | tail -1)"
    else
        printf '%-16s FAILED (see %s)\n' "$name" "$build/$name.log"
        grep -E 'ERROR|check failed|SUMMARY' "$build/$name.log" | head -5
        status=1
    fi
done
if [ "$targets" -eq 0 ]; then
    echo "no fuzz targets in $build"
    status=1
fi
exit $status
