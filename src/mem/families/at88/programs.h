// SPDX-License-Identifier: MIT
// The AT88 protected memory cards' microprograms, built from named pieces.
//
// The card is a string of bits behind an address counter. Contacts: clock
// (line 0), data (line 2), reset (line 3), the programming line (line 6) and
// the fuse line (line 7), whose level the process-wide fuse-pin flag chooses.
// A reset pulse sets the counter to bit 0, every clock pulse moves it on by
// one, and the bit at the counter is on the data line whenever the reader lets
// it go. A clock pulse given while the programming line is high does not move
// the counter: with the data line low it programs the bit to 0, with the data
// line high it erases the bit's whole erase unit to 1s. A code or key is
// presented by clocking its bits in on the data line over the code's own bits.
#pragma once

#include <cstdint>

#include "mem/families/at88/at88.h"
#include "mem/families/common/steps.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::at88 {

// Contact lines beside clock, data and reset.
constexpr int kLineAux = 4;
constexpr int kLineProgramming = 6;
constexpr int kLineFuse = 7;

// The fuse byte: the fuse line driven high (flag 1) or low (flag 0).
constexpr uint8_t kFuseHigh = 0x57, kFuseLow = 0x47;
constexpr uint8_t fuse_byte(bool flag) { return flag ? kFuseHigh : kFuseLow; }

// What a reset line program does with the reset line.
constexpr uint8_t kResetHold = 0x53, kResetRelease = 0x43;

// Byte reads move at most this many bytes in one program (Lc 0x6C).
constexpr int kReadChunkBytes = 80;
// Bit operations go in groups of this many bits.
constexpr int kBitGroup = 8;

// ---- the named pieces ----

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData, kReset = kLineReset;
constexpr uint8_t kDriveFuse = op::drive(kLineFuse);

// 01 02 77 F: the fuse line driven at its level.
constexpr void fuse(Program& p, uint8_t f) { p.step(1, {kDriveFuse, f}); }
// 02 03 77 F 62: the fuse line, then the data line let go for the card to drive.
constexpr void fuse_release_data(Program& p, uint8_t f) { p.step(1, {kDriveFuse, f, op::release(kData)}); }
// 02 03 77 F 72: the fuse line, then the data line driven for presenting bits.
constexpr void fuse_drive_data(Program& p, uint8_t f) { p.step(1, {kDriveFuse, f, op::drive(kData)}); }
// 06 07 77 F 40 53 81 43 62: clock low, a reset pulse (counter to bit 0), data let go.
constexpr void fuse_reset_release_data(Program& p, uint8_t f) {
    p.step(1, {kDriveFuse, f, op::low(kClock), op::high(kReset), op::kWaitShort, op::low(kReset),
               op::release(kData)});
}
// 01 02 53 43: a reset pulse, back to bit 0.
constexpr void reset_pulse(Program& p) { p.step(1, {op::high(kReset), op::low(kReset)}); }
// r x (sample, clock pulse): 7A 03 02 50 40 for 16, FA for 32.
constexpr void read_bits_sampled_before_clock(Program& p, int r) {
    p.step(r, {op::sample(kData), op::high(kClock), op::low(kClock)});
}
// n clock pulses as one step: 128 (FF 08 ...), 64 (FB 04 ...), 32 (F9 02 50 40) or 1 to 31.
constexpr void clock(Program& p, int n) {
    if (n >= 32) p.clock_burst(n);
    else p.clock_pulses(n);
}
// 06 07 56 D 72 50 46 C4 40: programming line up with the data line at D (low:
// program a 0, high: erase the unit), a clock pulse carrying the programming
// time while the clock is high.
constexpr void programming_pulse(Program& p, bool erase) {
    p.step(1, {op::high(kLineProgramming), erase ? op::high(kData) : op::low(kData), op::drive(kData),
               op::high(kClock), op::low(kLineProgramming), op::kWaitLongC4, op::low(kClock)});
}
// 03 04 74 F 72 42: the write of a byte starts with line 4 driven, the fuse
// byte and the data line driven low (every programmed bit is a 0).
constexpr void write_lead(Program& p, uint8_t f) {
    p.step(1, {op::drive(kLineAux), f, op::drive(kData), op::low(kData)});
}
// 02 03 50 40 02: a 1 bit is left as it is: move on, look at the next bit.
constexpr void skip_bit(Program& p) { p.step(1, {op::high(kClock), op::low(kClock), op::sample(kData)}); }
// 07 08 56 50 46 C5 40 50 40 02: program a 0, then move on and look.
constexpr void program_zero_then_move(Program& p) {
    p.step(1, {op::high(kLineProgramming), op::high(kClock), op::low(kLineProgramming), op::kWaitLongC5,
               op::low(kClock), op::high(kClock), op::low(kClock), op::sample(kData)});
}
// 07 08 56 50 46 C5 40 50 02 40: the same with the look taken while the clock is high.
constexpr void program_zero_then_move_sampling_high(Program& p) {
    p.step(1, {op::high(kLineProgramming), op::high(kClock), op::low(kLineProgramming), op::kWaitLongC5,
               op::low(kClock), op::high(kClock), op::sample(kData), op::low(kClock)});
}
// 01 02 50 40: one clock pulse.
constexpr void one_pulse(Program& p) { p.step(1, {op::high(kClock), op::low(kClock)}); }
// 3B 05 12 81 50 40 kb: a key byte, least significant bit first, a short pause before each clock.
constexpr void key_byte(Program& p, uint8_t kb) {
    p.step(8, {op::send(kData), op::kWaitShort, op::high(kClock), op::low(kClock)}, kb);
}
// 07 08 73 74 76 77 43 54 46 47: reset, line 4, programming and fuse lines
// driven; reset low, line 4 high, programming and fuse lines low.
constexpr void key_setup_lines(Program& p) {
    p.step(1, {op::drive(kReset), op::drive(kLineAux), op::drive(kLineProgramming), op::drive(kLineFuse),
               op::low(kReset), op::high(kLineAux), op::low(kLineProgramming), op::low(kLineFuse)});
}

}  // namespace piece

// ---- the programs ----

// Header, Lc 0x15: reset, the first 16 bits, reset again.
constexpr Program header(uint8_t f) {
    Program p;
    piece::fuse_reset_release_data(p, f);
    piece::read_bits_sampled_before_clock(p, 16);
    piece::reset_pulse(p);
    p.status_trailer();
    return p;
}

// Advance by 1024 (Lc 0x57), 512, 256, 128, 64, 32 or 1 to 31 clock pulses.
constexpr Program advance(uint8_t f, int n) {
    Program p;
    piece::fuse(p, f);
    if (n >= 128) {
        for (int i = 0; i < n / 128; ++i) piece::clock(p, 128);
    } else {
        piece::clock(p, n);
    }
    p.status_trailer();
    return p;
}

// Test bit, Lc 0x08: the bit at the counter becomes the status word's level.
constexpr Program test_bit(uint8_t f) {
    Program p;
    piece::fuse_release_data(p, f);
    p.status_trailer();
    return p;
}

// Set bit v, Lc 0x13: v = 0 programs the bit, v = 1 erases its unit; one reply byte.
constexpr Program set_bit(uint8_t f, int v) {
    Program p;
    piece::fuse(p, f);
    piece::programming_pulse(p, (v & 1) != 0);
    p.acknowledge_check().status_trailer();
    return p;
}

// Write byte b, bit 0 first: 9 + 5 per 1 bit + 10 per 0 bit.
constexpr Program write_byte(uint8_t f, uint8_t b) {
    Program p;
    piece::write_lead(p, f);
    for (int i = 0; i < 8; ++i) {
        if ((b >> i) & 1) piece::skip_bit(p);
        else piece::program_zero_then_move(p);
    }
    p.status_trailer();
    return p;
}

// Write bits (n <= 8 caller bytes, nonzero = 1): the lead carries 0x44 where
// the other programs carry the fuse byte; n reply bytes.
constexpr Program write_bit_group(const uint8_t* bits, int n) {
    Program p;
    piece::write_lead(p, op::low(kLineAux));
    for (int i = 0; i < n; ++i) {
        if (bits[i] != 0) piece::skip_bit(p);
        else piece::program_zero_then_move_sampling_high(p);
    }
    p.status_trailer();
    return p;
}

// Read bits (n <= 8), Lc 8 + 7n: per bit eight samples of it, then a clock pulse.
constexpr Program read_bit_group(uint8_t f, int n) {
    Program p;
    piece::fuse_release_data(p, f);
    for (int i = 0; i < n; ++i) {
        p.acknowledge_check();
        piece::one_pulse(p);
    }
    p.status_trailer();
    return p;
}

// Read bytes (n <= 80), Lc 8 + 5 x ceil(n / 4): 32 bits a step, the rest in one.
constexpr Program read_bytes(uint8_t f, int n) {
    Program p;
    piece::fuse_release_data(p, f);
    steps::sample_bytes(p, n, {op::sample(piece::kData), op::high(piece::kClock), op::low(piece::kClock)});
    p.status_trailer();
    return p;
}

// Present code, Lc 0x14: the two code bytes clocked in over the code's bits.
constexpr Program present_code(uint8_t f, uint8_t c0, uint8_t c1) {
    Program p;
    piece::fuse_drive_data(p, f);
    p.send_byte(c0).send_byte(c1).status_trailer();
    return p;
}

// Read code and counter, Lc 0x12: the two code bytes and the eight attempt bits.
constexpr Program read_code_and_counter(uint8_t f) {
    Program p;
    piece::fuse_release_data(p, f);
    piece::read_bits_sampled_before_clock(p, 16);
    piece::read_bits_sampled_before_clock(p, 8);
    p.status_trailer();
    return p;
}

// Erase-key set-up, Lc 0x0D.
constexpr Program key_setup() {
    Program p;
    piece::key_setup_lines(p);
    p.status_trailer();
    return p;
}

// Present key (k bytes), Lc 8 + 7k.
constexpr Program present_key(uint8_t f, const uint8_t* key, int k) {
    Program p;
    piece::fuse_drive_data(p, f);
    for (int i = 0; i < k; ++i) piece::key_byte(p, key[i]);
    p.status_trailer();
    return p;
}

// Reset line, Lc 0x09: R = 0x53 holds the reset line high, 0x43 lets it down.
constexpr Program reset_line(uint8_t f, uint8_t r) {
    Program p;
    p.step(1, {piece::kDriveFuse, f, op::drive(kLineReset), r});
    p.status_trailer();
    return p;
}

// The lengths the card's own description gives, checked where the table is made.
static_assert(header(kFuseHigh).lc() == 0x15 && header(kFuseHigh).reply_bytes() == 2 + 2);
static_assert(advance(kFuseHigh, 1024).lc() == 0x57 && advance(kFuseHigh, 512).lc() == 0x2F);
static_assert(advance(kFuseHigh, 256).lc() == 0x1B && advance(kFuseHigh, 128).lc() == 0x11);
static_assert(advance(kFuseHigh, 64).lc() == 0x0D && advance(kFuseHigh, 32).lc() == 0x0B);
static_assert(advance(kFuseHigh, 24).lc() == 0x0B && advance(kFuseHigh, 24).body()[4] == 0xB9);
static_assert(test_bit(kFuseHigh).lc() == 0x08 && set_bit(kFuseHigh, 1).lc() == 0x13);
static_assert(set_bit(kFuseLow, 0).reply_bytes() == 1 + 2);
static_assert(write_byte(kFuseHigh, 0xFF).lc() == 9 + 5 * 8 && write_byte(kFuseHigh, 0x00).lc() == 9 + 10 * 8);
static_assert(read_bit_group(kFuseHigh, 8).lc() == 8 + 7 * 8 && read_bit_group(kFuseHigh, 3).reply_bytes() == 3 + 2);
static_assert(read_bytes(kFuseHigh, 80).lc() == 0x6C && read_bytes(kFuseHigh, 80).reply_bytes() == 80 + 2);
static_assert(read_bytes(kFuseHigh, 3).lc() == 8 + 5 && read_bytes(kFuseHigh, 3).reply_bytes() == 3 + 2);
static_assert(present_code(kFuseHigh, 0, 0).lc() == 0x14 && read_code_and_counter(kFuseHigh).lc() == 0x12);
static_assert(read_code_and_counter(kFuseHigh).reply_bytes() == 3 + 2 && key_setup().lc() == 0x0D);
static_assert(reset_line(kFuseHigh, kResetHold).lc() == 0x09);

}  // namespace tarniv::mem::at88
