// SPDX-License-Identifier: MIT
// The SLE4428 kind's microprograms, built from named pieces.
//
// The card has reset (line 3), clock (line 0) and data (line 2). A command is
// entered while the reset line is high: 24 bits, least significant bit of each
// byte first, one clock pulse each; the falling reset line ends the entry.
// After a read command each clock pulse brings the next bit out; after a write
// or compare the card needs clock pulses to do the work.
#pragma once

#include <cstdint>

#include "mem/families/common/steps.h"
#include "mem/families/sle4428/sle4428.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::sle4428 {

// Control values (low six bits of the first command byte; its top two bits
// are the address bits 9 and 8).
constexpr uint8_t kReadData = 0x0E;         // data only, from the address on
constexpr uint8_t kReadWithProtect = 0x0C;  // each byte followed by its protection bit
constexpr uint8_t kEraseWrite = 0x33;       // protection unchanged
constexpr uint8_t kEraseWriteProtect = 0x31;
constexpr uint8_t kWriteNoErase = 0x32;     // clears bits only: spends an attempt of the counter
constexpr uint8_t kCompare = 0x0D;

constexpr int kChunkBytes = 96;
constexpr int kPairsPerProgram = 8;

// The first command byte for an address and a control value.
constexpr uint8_t command_byte(int address, uint8_t control) {
    return static_cast<uint8_t>(((address >> 8) << 6) | control);
}

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData, kReset = kLineReset;

// 02 03 73 53 72: reset line driven and raised (command entry), data line driven.
constexpr void enter_command(Program& p) { p.step(1, {op::drive(kReset), op::high(kReset), op::drive(kData)}); }
// 00 01 43: reset falls, the card takes the command.
constexpr void end_command(Program& p) { p.step(1, {op::low(kReset)}); }
constexpr void command_bytes(Program& p, uint8_t c0, uint8_t c1, uint8_t c2) {
    p.send_byte(c0).send_byte(c1).send_byte(c2);
}
// FD 06 22 50 40 22 50 40: 64 processing pulses, each after operation 22.
constexpr void processing_pulses(Program& p) {
    p.step(32, {op::kOp22, op::high(kClock), op::low(kClock), op::kOp22, op::high(kClock), op::low(kClock)});
}

// 01 02 50 40: the ninth pulse of a byte, which brings its protection bit out.
constexpr void protection_pulse(Program& p) { p.clock_pulses(1); }

}  // namespace piece

// ---- the programs ----

// Command(c0, c1, c2), Lc 0x1D.
constexpr Program command(uint8_t c0, uint8_t c1, uint8_t c2) {
    Program p;
    piece::enter_command(p);
    piece::command_bytes(p, c0, c1, c2);
    piece::end_command(p);
    p.status_trailer();
    return p;
}

// Processing, Lc 0x26: 256 clock pulses with the data line released.
constexpr Program processing() {
    Program p;
    p.release_data();
    for (int i = 0; i < 4; ++i) piece::processing_pulses(p);
    p.status_trailer();
    return p;
}

// Read tail(r), r = 1 to 96 data bytes; r = 96 is the Read chunk (Lc 0x66).
// FD 06 50 40 02 50 40 02 for each 8 bytes, then one step of the rest: pairs
// of bits, each sampled after its clock pulse.
constexpr Program read_tail(int r) {
    using namespace piece;
    return steps::released_byte_read(r, {op::high(kClock), op::low(kClock), op::sample(kData), op::high(kClock),
                                         op::low(kClock), op::sample(kData)});
}
constexpr Program read_chunk() { return read_tail(kChunkBytes); }

// Read pairs(m), m = 1 to 8: m x (data byte, ninth pulse, 8 samples of the
// protection bit), two reply bytes each.
constexpr Program read_pairs(int m) {
    Program p;
    p.release_data();
    for (int i = 0; i < m; ++i) {
        p.read_byte_sample_after_clock();
        piece::protection_pulse(p);
        p.acknowledge_check();
    }
    p.status_trailer();
    return p;
}

static_assert(command(0, 0, 0).lc() == 0x1D && processing().lc() == 0x26);
static_assert(read_chunk().lc() == 0x66 && read_chunk().reply_bytes() == 96 + 2);
static_assert(read_tail(4).lc() == 0x0E && read_tail(95).reply_bytes() == 95 + 2);
static_assert(read_pairs(8).lc() == 0x66 && read_pairs(8).reply_bytes() == 16 + 2 && read_pairs(1).lc() == 18);
static_assert(command_byte(1020, kReadData) == 0xCE && command_byte(kCounterAddress, kWriteNoErase) == 0xF2);

}  // namespace tarniv::mem::sle4428
