// SPDX-License-Identifier: MIT
// The serial DataFlash card's microprograms.
//
// The chip is driven over four lines: chip select on line 5 (low selects),
// the serial clock on line 2 (52 42 is one pulse), data into the chip on
// line 6 (a SEND step on line 6, one bit per clock pulse) and data out of it
// on line 7. A command is selected, an opcode and three address bytes are
// clocked in, most significant bit first (so every byte stands as rev(byte)),
// and the chip acts when it is deselected. Pages are read straight from main
// memory; a write goes through buffer 1.
#pragma once

#include <cstdint>

#include "mem/families/common/steps.h"
#include "mem/families/dataflash/descriptor.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::dataflash {

constexpr int kSelect = 5, kClock = 2, kDataIn = 6, kDataOut = 7, kReset = kLineReset;

// Opcodes as the chip reads them.
constexpr uint8_t kPageRead = 0x52;          // main memory page read
constexpr uint8_t kStatusRead = 0x57;        // status register read
constexpr uint8_t kPageToBuffer1 = 0x53;     // main memory page to buffer 1 transfer
constexpr uint8_t kProgramThroughBuffer1 = 0x82;  // main memory page program through buffer 1

constexpr int kReadChunk = 88;   // data bytes of one read exchange
constexpr int kWriteChunk = 16;  // data bytes of one write exchange

// The three address bytes of (page, offset): 4 zero bits, 11 page bits, 9 offset bits.
struct Address {
    uint8_t b1, b2, b3;
};
constexpr Address address_bytes(int page, int offset) {
    return {static_cast<uint8_t>((page >> 7) & 0x0F), static_cast<uint8_t>(((page << 1) | (offset >> 8)) & 0xFF),
            static_cast<uint8_t>(offset & 0xFF)};
}

namespace piece {

// 3A 04 16 52 42 x: eight bits of x on the data-in line, one clock pulse each.
constexpr void send(Program& p, uint8_t x) { p.step(8, {op::send(kDataIn), op::high(kClock), op::low(kClock)}, x); }
// 00 01 45 / 00 01 55.
constexpr void select(Program& p) { p.step(1, {op::low(kSelect)}); }
constexpr void deselect(Program& p) { p.step(1, {op::high(kSelect)}); }
// F9 02 52 42: the 32 don't-care clocks of a page read.
constexpr void dont_care_clocks(Program& p) { p.step(32, {op::high(kClock), op::low(kClock)}); }
// 78 01 07: the status trailer on the data-out line.
constexpr void trailer(Program& p) { p.status_trailer(kDataOut); }
// Bytes clocked out in pairs of bits (clock pulse, sample, clock pulse, sample),
// a step of 32 pairs for each 8 bytes, then one step of the rest.
constexpr void read_bytes(Program& p, int bytes) {
    steps::sample_bytes(p, bytes,
                        {op::high(kClock), op::low(kClock), op::sample(kDataOut), op::high(kClock), op::low(kClock),
                         op::sample(kDataOut)});
}
constexpr void opcode_and_address(Program& p, uint8_t opcode, Address a) {
    send(p, reverse_bits(opcode));
    send(p, reverse_bits(a.b1));
    send(p, reverse_bits(a.b2));
    send(p, reverse_bits(a.b3));
}

}  // namespace piece

// Answer to reset, Lc 0x34: the lines driven, a select/deselect pulse across the reset
// line, then a page read of page 0 from offset 0: four bytes.
constexpr Program answer_to_reset() {
    Program p;
    p.step(1, {op::drive(kClock), op::drive(kReset), op::drive(kSelect), op::drive(kDataIn)});
    p.step(1, {op::low(kSelect), op::low(kReset), op::high(kSelect), op::high(kReset), op::low(kSelect)});
    piece::opcode_and_address(p, kPageRead, address_bytes(0, 0));
    piece::dont_care_clocks(p);
    p.step(32, {op::high(kClock), op::low(kClock), op::sample(kDataOut)});
    piece::deselect(p);
    piece::trailer(p);
    return p;
}

// Status register, Lc 0x16: clock high while selecting, opcode 0x57, eight bits sampled
// with the clock high: one byte.
constexpr Program status_register() {
    Program p;
    p.step(1, {op::high(kClock), op::low(kSelect), op::low(kClock)});
    piece::send(p, reverse_bits(kStatusRead));
    p.step(8, {op::high(kClock), op::sample(kDataOut), op::low(kClock)});
    piece::deselect(p);
    piece::trailer(p);
    return p;
}

// Page read command, Lc 0x22: the page read command; the chip stays selected for the bytes clocked out.
constexpr Program page_read_command(int page, int offset) {
    Program p;
    piece::select(p);
    piece::opcode_and_address(p, kPageRead, address_bytes(page, offset));
    piece::dont_care_clocks(p);
    piece::trailer(p);
    return p;
}

// Clock out bytes(k), k = 1 to 88: k bytes clocked out, then deselect and a trailer on line 2.
constexpr Program clock_out_bytes(int k) {
    Program p;
    piece::read_bytes(p, k);
    piece::deselect(p);
    p.status_trailer(kLineData);
    return p;
}

// Page operation, Lc 0x21: a page command (page number, offset bits 0), deselect, 24 samples.
constexpr Program page_operation(int page, uint8_t opcode) {
    Program p;
    piece::select(p);
    piece::send(p, reverse_bits(opcode));
    piece::send(p, reverse_bits(address_bytes(page, 0).b1));
    piece::send(p, reverse_bits(static_cast<uint8_t>((page << 1) & 0xFF)));
    piece::send(p, 0x00);
    piece::deselect(p);
    p.step(24, {op::sample(kDataOut)});
    return p;
}

// Buffer write command, Lc 0x1E: page program through buffer 1 from (page, offset); stays selected.
constexpr Program buffer_write_command(int page, int offset) {
    Program p;
    piece::select(p);
    piece::opcode_and_address(p, kProgramThroughBuffer1, address_bytes(page, offset));
    piece::trailer(p);
    return p;
}

// Write sixteen bytes, Lc 0x63: sixteen data bytes.
constexpr Program write_sixteen_bytes(const uint8_t* d) {
    Program p;
    for (int i = 0; i < kWriteChunk; ++i) piece::send(p, reverse_bits(d[i]));
    piece::trailer(p);
    return p;
}

// Write last and program(r), r = 0 to 15, Lc 6r + 7: the last r bytes, deselect (the chip erases
// and programs the page), and the long wait.
constexpr Program write_last_and_program(const uint8_t* d, int r) {
    Program p;
    for (int i = 0; i < r; ++i) piece::send(p, reverse_bits(d[i]));
    piece::trailer(p);
    p.step(1, {op::high(kSelect), op::kWaitLongE3});
    return p;
}

inline constexpr uint8_t kSixteenZeros[kWriteChunk] = {};
static_assert(answer_to_reset().lc() == 0x34 && answer_to_reset().reply_bytes() == 4 + 2);
static_assert(status_register().lc() == 0x16 && status_register().reply_bytes() == 1 + 2);
static_assert(page_read_command(0, 0).lc() == 0x22 && page_read_command(0, 0).reply_bytes() == 2);
static_assert(clock_out_bytes(88).lc() == 0x5E && clock_out_bytes(88).reply_bytes() == 88 + 2 && clock_out_bytes(12).lc() == 0x16);
static_assert(page_operation(0, kPageToBuffer1).lc() == 0x21 && page_operation(0, kPageToBuffer1).reply_bytes() == 1 + 2);
static_assert(buffer_write_command(0, 0).lc() == 0x1E && write_sixteen_bytes(kSixteenZeros).lc() == 0x63 && write_last_and_program(kSixteenZeros, 0).lc() == 0x07);
static_assert(write_last_and_program(kSixteenZeros, 15).lc() == 6 * 15 + 7);
static_assert(reverse_bits(kPageRead) == 0x4A && reverse_bits(kStatusRead) == 0xEA &&
              reverse_bits(kProgramThroughBuffer1) == 0x41 && reverse_bits(kPageToBuffer1) == 0xCA);

}  // namespace tarniv::mem::dataflash
