// SPDX-License-Identifier: MIT
// The 416-bit protected card's microprograms, built from named pieces.
//
// Contacts: clock (line 0), data (line 2), reset (line 3) and the programming
// line (line 6). A reset pulse puts the card's address counter on bit 0; each
// falling clock edge moves it one bit on, and the data line shows the bit it
// points at. With the programming line high, a long clock pulse programs the
// bit instead of moving on: the data line low writes it to 0, high erases.
// Codes are presented by driving their bits on the data line while the clock
// passes over them.
#pragma once

#include <cstdint>

#include "mem/families/common/steps.h"
#include "mem/families/type11/type11.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::type11 {

// Bits one read program takes in: a whole card.
constexpr int kReadBitsPerProgram = 8;

// ---- the named pieces ----

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData, kReset = kLineReset;
constexpr int kProgramming = 6;
// Lines 4 and 7 are set only by the key set-up before an erase key is presented.
constexpr int kLine4 = 4;
constexpr int kLine7 = 7;

// 04 05 62 40 53 81 43: data line let go, clock low, a reset pulse: bit 0 on the line.
constexpr void reset_to_bit_0(Program& p) {
    p.step(1, {op::release(kData), op::low(kClock), op::high(kReset), op::kWaitShort, op::low(kReset)});
}
// 7A 03 02 50 40: the 16 header bits, each sampled before its clock pulse.
constexpr void header_bits(Program& p) { p.step(16, {op::sample(kData), op::high(kClock), op::low(kClock)}); }
// 02 03 40 53 43: clock low and another reset pulse, back to bit 0.
constexpr void back_to_bit_0(Program& p) { p.step(1, {op::low(kClock), op::high(kReset), op::low(kReset)}); }
// 07 08 73 74 76 77 43 54 46 47: reset, lines 4, 6 and 7 driven; reset low, line 4 high, 6 and 7 low.
constexpr void key_lines(Program& p) {
    p.step(1, {op::drive(kReset), op::drive(kLine4), op::drive(kProgramming), op::drive(kLine7), op::low(kReset),
               op::high(kLine4), op::low(kProgramming), op::low(kLine7)});
}
// 07 08 76 56 72 D 50 C5 40 46: programming line up, data at D, one long clock
// pulse (the programming time), programming line down. The card stays on the bit.
constexpr void programming_pulse(Program& p, bool erase) {
    p.step(1, {op::drive(kProgramming), op::high(kProgramming), op::drive(kData),
               erase ? op::high(kData) : op::low(kData), op::high(kClock), op::kWaitLongC5, op::low(kClock),
               op::low(kProgramming)});
}
// 07 08 76 56 42 72 50 C5 40 46: the same pulse writing a 0, the data line set
// low before it is driven again.
constexpr void write_0_pulse(Program& p) {
    p.step(1, {op::drive(kProgramming), op::high(kProgramming), op::low(kData), op::drive(kData), op::high(kClock),
               op::kWaitLongC5, op::low(kClock), op::low(kProgramming)});
}
// 00 01 72: the data line driven, to present a code on it.
constexpr void drive_data(Program& p) { p.step(1, {op::drive(kData)}); }
// 3A 04 50 12 40 x: 8 clock pulses, the next bit of x put on the data line
// while the clock is high (the card compares it on the next rising edge).
constexpr void present_byte(Program& p, uint8_t x) {
    p.step(8, {op::high(kClock), op::send(kData), op::low(kClock)}, x);
}
// 3B 05 50 12 81 40 kb: the same for an erase key byte, a short wait in each pulse.
constexpr void present_key_byte(Program& p, uint8_t x) {
    p.step(8, {op::high(kClock), op::send(kData), op::kWaitShort, op::low(kClock)}, x);
}
// 02 03 50 81 40: one clock pulse with a short wait.
constexpr void slow_pulse(Program& p) { p.step(1, {op::high(kClock), op::kWaitShort, op::low(kClock)}); }

// 38 01 02 then 01 02 50 40: one bit as a whole reply byte, then on to the next.
constexpr void read_one_bit(Program& p) { p.acknowledge_check().clock_pulses(1); }
// 00 01 50: clock high; the card shows the bit it stands on.
constexpr void clock_high(Program& p) { p.step(1, {op::high(kClock)}); }
// B8 01 02: 24 samples, the bit as one data byte and then the two status bytes.
constexpr void bit_and_status(Program& p) { p.step(24, {op::sample(kData)}); }
// 00 01 40: clock low, the card moves on to the next bit.
constexpr void clock_low(Program& p) { p.step(1, {op::low(kClock)}); }

}  // namespace piece

// ---- the programs ----

// Header, Lc 0x14: reset, the 16 header bits, reset again: the card stands at bit 0.
constexpr Program header() {
    Program p;
    piece::reset_to_bit_0(p);
    piece::header_bits(p);
    piece::back_to_bit_0(p);
    p.status_trailer();
    return p;
}

// Key set-up, Lc 0x0D.
constexpr Program key_setup() {
    Program p;
    piece::key_lines(p);
    p.status_trailer();
    return p;
}

// Advance n, n = 1 to 512: n clock pulses.
constexpr Program advance(int n) {
    Program p;
    steps::clock_pulses(p, n);
    p.status_trailer();
    return p;
}

// Test bit, Lc 0x06: the data line let go and sampled: the status is the bit (0000 or FFFF).
constexpr Program test_bit() {
    Program p;
    p.release_data().status_trailer();
    return p;
}

// Set bit v, Lc 0x0D: v = 0 writes the bit to 0, v = 1 erases its byte.
constexpr Program set_bit(int v) {
    Program p;
    piece::programming_pulse(p, (v & 1) != 0);
    p.status_trailer();
    return p;
}

// Present code, Lc 0x16: from bit 63, the two code bytes over bits 64 to 79,
// then one more pulse: the card stands at bit 80.
constexpr Program present_code(uint8_t c0, uint8_t c1) {
    Program p;
    piece::drive_data(p);
    piece::present_byte(p, c0);
    piece::present_byte(p, c1);
    p.clock_pulses(1);
    p.status_trailer();
    return p;
}

// Present erase key, Lc 0x27: from bit 319, the four key bytes over bits 320
// to 351, then one more pulse: the card stands at bit 352.
constexpr Program present_erase_key(const uint8_t key[kEraseKeyBytes]) {
    Program p;
    piece::drive_data(p);
    for (int i = 0; i < kEraseKeyBytes; ++i) piece::present_key_byte(p, key[i]);
    piece::slow_pulse(p);
    p.status_trailer();
    return p;
}

// Read bytes, n = 1 to 52: n bytes from where the card stands, in pairs of
// bits sampled before their clock pulse (FD 06 02 50 40 02 50 40 for each 8).
constexpr Program read_bytes(int n) {
    using namespace piece;
    return steps::released_byte_read(n, {op::sample(kData), op::high(kClock), op::low(kClock), op::sample(kData),
                                         op::high(kClock), op::low(kClock)});
}

// Read bits, n = 1 to 8: one reply byte per bit.
constexpr Program read_bit_group(int n) {
    Program p;
    p.release_data();
    for (int i = 0; i < n; ++i) piece::read_one_bit(p);
    p.status_trailer();
    return p;
}

// Write bit 1, Lc 0x09: nothing is programmed; the bit is shown (it must be 1)
// and the card moves on. No status trailer: the 24 samples end the reply.
constexpr Program write_bit_1() {
    Program p;
    piece::clock_high(p);
    piece::bit_and_status(p);
    piece::clock_low(p);
    return p;
}

// Write bit 0, Lc 0x14: the bit programmed to 0, then shown (it must be 0), and on.
constexpr Program write_bit_0() {
    Program p;
    piece::write_0_pulse(p);
    p.release_data_clock_high();
    piece::bit_and_status(p);
    piece::clock_low(p);
    return p;
}

// The lengths the card's own description gives, checked where the table is made.
static_assert(header().lc() == 0x14 && header().reply_bytes() == 2 + 2);
static_assert(key_setup().lc() == 0x0D && test_bit().lc() == 0x06 && set_bit(0).lc() == 0x0D);
static_assert(advance(24).lc() == 0x07 && advance(32).lc() == 0x07 && advance(63).lc() == 0x0B &&
              advance(512).lc() == 4 * 16 + 3);
constexpr uint8_t kAnyKey[kEraseKeyBytes] = {};
static_assert(present_code(0, 0).lc() == 0x16 && present_erase_key(kAnyKey).lc() == 0x27);
static_assert(read_bytes(11).lc() == 0x16 && read_bytes(52).lc() == 8 * 6 + 6 + 8 && read_bytes(52).reply_bytes() == 54);
static_assert(read_bit_group(8).lc() == 6 + 7 * 8 && read_bit_group(3).reply_bytes() == 3 + 2);
static_assert(write_bit_1().lc() == 0x09 && write_bit_1().reply_bytes() == 3);
static_assert(write_bit_0().lc() == 0x14 && write_bit_0().reply_bytes() == 3);

}  // namespace tarniv::mem::type11
