// SPDX-License-Identifier: MIT
// Step shapes that several families' programs are made of.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "mem/microprogram/program.h"

namespace tarniv::mem::steps {

// `n` repetitions of `ops` in as few steps as the reader allows: steps of 32
// repetitions, then one of the rest (n = 40 with clock pulses: F9 02 50 40, 39 02 50 40).
constexpr void repeated(Program& p, int n, std::initializer_list<uint8_t> ops) {
    for (; n >= 32; n -= 32) p.step(32, ops.begin(), static_cast<int>(ops.size()));
    if (n > 0) p.step(n, ops.begin(), static_cast<int>(ops.size()));
}

// `n` clock pulses (line 0), up to 32 a step.
constexpr void clock_pulses(Program& p, int n) { repeated(p, n, {op::high(kLineClock), op::low(kLineClock)}); }

// `bytes` bytes taken in by repetitions of `ops`, which sample one or two bits
// each: whole steps of 32 repetitions (4 or 8 bytes), then one step of what is
// left (11 bytes in pairs of bits: FD 06 ..., then 5D 06 ... for the last three).
constexpr void sample_bytes(Program& p, int bytes, std::initializer_list<uint8_t> ops) {
    int bits_per_repeat = 0;
    for (uint8_t o : ops) bits_per_repeat += op::is_sample(o) ? 1 : 0;
    if (bits_per_repeat < 1 || bits_per_repeat > 2) {
        p.step(0, ops.begin(), 0);  // refused: marks the program failed
        return;
    }
    const int bytes_per_step = 32 * bits_per_repeat / 8;
    for (int i = 0; i < bytes / bytes_per_step; ++i) p.step(32, ops.begin(), static_cast<int>(ops.size()));
    if (const int rest = bytes % bytes_per_step; rest != 0)
        p.step(8 * rest / bits_per_repeat, ops.begin(), static_cast<int>(ops.size()));
}

// The whole program of a byte read from where the card stands: the data line
// let go, `bytes` bytes taken in by `ops` (as sample_bytes), the status trailer.
constexpr Program released_byte_read(int bytes, std::initializer_list<uint8_t> ops) {
    Program p;
    p.release_data();
    sample_bytes(p, bytes, ops);
    p.status_trailer();
    return p;
}

}  // namespace tarniv::mem::steps
