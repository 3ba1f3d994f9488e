# SPDX-License-Identifier: MIT
# Helpers of the packaging tests (sourced).
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/tarniv-package.XXXXXX")
emu_pids=()
cleanup() {
    for p in "${emu_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# start_reader EMU LINK ARGS...: a virtual reader behind the symlink LINK.
start_reader() {
    local emu=$1 link=$2; shift 2
    "$emu" --link "$link" "$@" >"$link.out" 2>&1 &
    emu_pids+=($!)
    for _ in $(seq 200); do [ -L "$link" ] && return 0; sleep 0.05; done
    fail "virtual reader for $link did not start"
}

# expect_output "WHAT" TEXT COMMAND...: COMMAND succeeds and prints TEXT.
expect_output() {
    local what=$1 text=$2; shift 2
    local out
    out=$("$@" 2>&1) || fail "$what: exit $? ($out)"
    grep -qF -- "$text" <<<"$out" || fail "$what: '$text' not in: $out"
    echo "ok: $what"
}
