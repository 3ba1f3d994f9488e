// SPDX-License-Identifier: MIT
// The 128-bit cards' microprograms, built from named pieces.
//
// Contacts: clock (line 0), data (line 2), reset (line 3). The reset line high
// over a clock pulse resets the address counter to bit 0; with the reset line
// low each clock pulse moves it on, and the data line shows the bit it points
// at while the clock is high. A reset pulse with the clock low arms the next
// clock pulse as a programming pulse, held for the programming time.
#pragma once

#include <cstdint>

#include "mem/families/common/steps.h"
#include "mem/families/type12/type12.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::type12 {

// ---- the named pieces ----

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData, kReset = kLineReset;

// 06 07 62 40 53 50 88 40 43: data line let go, then the address reset.
constexpr void release_and_reset(Program& p) {
    p.step(1, {op::release(kData), op::low(kClock), op::high(kReset), op::high(kClock), op::kWaitLonger,
               op::low(kClock), op::low(kReset)});
}
// 05 06 40 53 50 88 40 43: clock low, reset high over a clock pulse, reset low: bit 0.
constexpr void address_reset(Program& p) {
    p.step(1, {op::low(kClock), op::high(kReset), op::high(kClock), op::kWaitLonger, op::low(kClock),
               op::low(kReset)});
}
// FA 03 50 02 40 for 32 bits, ((r - 1) << 3) | 2, 03, 50 02 40 for the rest:
// each bit sampled with the clock high.
constexpr void read_bits(Program& p, int n) {
    steps::repeated(p, n, {op::high(kClock), op::sample(kData), op::low(kClock)});
}
// 01 02 62 50, 38 01 02, 00 01 40: the bit the card stands on, shown with the
// clock high as one reply byte, then on to the next bit.
constexpr void show_bit_and_move_on(Program& p) {
    p.release_data_clock_high().acknowledge_check();
    p.step(1, {op::low(kClock)});
}
// 06 07 73 53 81 43 50 C5 40: a reset pulse with the clock low, then the clock
// held high for the programming time: the bit is written to 0, the card stays on it.
constexpr void programming_pulse(Program& p) {
    p.step(1, {op::drive(kReset), op::high(kReset), op::kWaitShort, op::low(kReset), op::high(kClock),
               op::kWaitLongC5, op::low(kClock)});
}
// 05 06 53 81 43 50 C5 40: a second programming pulse on the same bit.
constexpr void second_programming_pulse(Program& p) {
    p.step(1, {op::high(kReset), op::kWaitShort, op::low(kReset), op::high(kClock), op::kWaitLongC5,
               op::low(kClock)});
}

}  // namespace piece

// ---- the programs ----

// Reset, Lc 0x0C: the card on bit 0.
constexpr Program reset_to_bit_0() {
    Program p;
    piece::release_and_reset(p);
    p.status_trailer();
    return p;
}

// Position n, n = 1 to 128: its own reset, then n clock pulses: the card on bit n.
constexpr Program position(int n) {
    Program p;
    piece::address_reset(p);
    steps::clock_pulses(p, n);
    p.status_trailer();
    return p;
}

// Read n bits, n = 1 to 128, in one program: ceil(n / 8) reply bytes.
constexpr Program read_bit_run(int n) {
    Program p;
    piece::read_bits(p, n);
    p.status_trailer();
    return p;
}

// Write 1, Lc 0x0D: nothing is programmed; the bit is shown and the card moves on.
constexpr Program write_1() {
    Program p;
    piece::show_bit_and_move_on(p);
    p.status_trailer();
    return p;
}

// Write 0, Lc 0x16: the bit programmed, shown (it must read 0), and on.
constexpr Program write_0() {
    Program p;
    piece::programming_pulse(p);
    piece::show_bit_and_move_on(p);
    p.status_trailer();
    return p;
}

// Erase, Lc 0x17: the bit programmed and shown (it must read 0), then a second
// programming pulse on it erases the following byte. The card stays on the bit.
constexpr Program erase() {
    Program p;
    piece::programming_pulse(p);
    p.acknowledge_check();
    piece::second_programming_pulse(p);
    p.status_trailer();
    return p;
}

// The lengths the card's own description gives, checked where the table is made.
static_assert(reset_to_bit_0().lc() == 0x0C && position(5).lc() == 0x0F && position(32).lc() == 0x0F &&
              position(128).lc() == 11 + 16 && position(127).lc() == 11 + 16);
static_assert(read_bit_run(11).lc() == 3 + 5 && read_bit_run(128).lc() == 3 + 20 && read_bit_run(128).reply_bytes() == 16 + 2 &&
              read_bit_run(11).reply_bytes() == 2 + 2);
static_assert(write_1().lc() == 0x0D && write_0().lc() == 0x16 && erase().lc() == 0x17);
static_assert(write_1().reply_bytes() == 1 + 2 && write_0().reply_bytes() == 1 + 2 && erase().reply_bytes() == 1 + 2);

}  // namespace tarniv::mem::type12
