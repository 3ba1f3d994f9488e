// SPDX-License-Identifier: MIT
// The SLE4442 kind's microprograms, built from named pieces.
//
// The card has three contacts besides power: clock (line 0), data (line 2) and
// reset (line 3). A card command is a start condition (data falls while the
// clock is high), three bytes sent least significant bit first and a stop
// condition (data rises while the clock is high). After a read command the card
// shifts its data out on falling clock edges; after an update, protect or
// compare it needs clock pulses to do its processing, and it holds the data
// line low while it works.
#pragma once

#include <cstdint>

#include "mem/families/common/steps.h"
#include "mem/families/sle4442/sle4442.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::sle4442 {

// Card commands (first byte of the three).
constexpr uint8_t kReadMain = 0x30;
constexpr uint8_t kReadSecurity = 0x31;
constexpr uint8_t kCompare = 0x33;
constexpr uint8_t kReadProtection = 0x34;
constexpr uint8_t kUpdateMain = 0x38;
constexpr uint8_t kUpdateSecurity = 0x39;
constexpr uint8_t kProtect = 0x3C;

// Data bytes one program moves.
constexpr int kChunkBytes = 96;  // twelve steps of 32 pairs of bits

// ---- the named pieces ----

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData;

// 04 05 72 50 52 42 40: drive data, clock high, data high, data falls (start), clock low.
constexpr void start(Program& p) { p.start_condition(); }
// 04 05 72 52 50 42 40: the start of an update, data raised before the clock.
constexpr void update_start(Program& p) {
    p.step(1, {op::drive(kData), op::high(kData), op::high(kClock), op::low(kData), op::low(kClock)});
}
// 02 03 42 50 52: data low, clock high, data rises (stop); clock and data stay high.
constexpr void stop(Program& p) { p.stop_condition(); }
// 05 06 42 50 52 40 42 62: stop, then the first processing clock edge, and the
// data line let go so that the card can pull it low once it has started work.
constexpr void stop_then_let_card_answer(Program& p) {
    p.step(1, {op::low(kData), op::high(kClock), op::high(kData), op::low(kClock), op::low(kData),
               op::release(kData)});
}
// The three command bytes, least significant bit first.
constexpr void command_bytes(Program& p, uint8_t c, uint8_t a, uint8_t d) { p.send_byte(c).send_byte(a).send_byte(d); }
// 02 03 72 40 42: processing starts on the falling clock edge, data line held low.
constexpr void processing_lead(Program& p) { p.step(1, {op::drive(kData), op::low(kClock), op::low(kData)}); }
// 00 01 52: data line high again after processing.
constexpr void data_high(Program& p) { p.step(1, {op::high(kData)}); }
// 06 07 72 42 50 52 42 40 62: stop then start pattern, clock low, data released.
constexpr void protection_lead(Program& p) {
    p.step(1, {op::drive(kData), op::low(kData), op::high(kClock), op::high(kData), op::low(kData), op::low(kClock),
               op::release(kData)});
}

// FA 03 02 50 40: 32 bits, each sampled before its clock pulse.
constexpr void read_32_bits(Program& p) { p.step(32, {op::sample(kData), op::high(kClock), op::low(kClock)}); }

}  // namespace piece

// ---- the programs ----

// Command(c, a, d), Lc 0x21: start, three bytes, stop.
constexpr Program command(uint8_t c, uint8_t a, uint8_t d) {
    Program p;
    piece::start(p);
    piece::command_bytes(p, c, a, d);
    piece::stop(p);
    p.status_trailer();
    return p;
}

// Lead-in, Lc 0x0A: the start pattern again; its falling clock edge brings the
// first bit of a read out of the card.
constexpr Program lead_in() {
    Program p;
    piece::start(p);
    p.status_trailer();
    return p;
}

// Read one byte, Lc 0x0B.
constexpr Program read_one_byte() {
    Program p;
    p.release_data().read_byte_sample_before_clock().status_trailer();
    return p;
}

// Processing, Lc 0x1F: 256 clock pulses with the data line held low.
constexpr Program processing() {
    Program p;
    piece::processing_lead(p);
    p.clock_burst().clock_burst();
    piece::data_high(p);
    p.status_trailer();
    return p;
}

// Burst(k), k = 1, 2, 4 or 8: k x 128 clock pulses.
constexpr Program burst(int k) {
    Program p;
    for (int i = 0; i < k; ++i) p.clock_burst();
    p.status_trailer();
    return p;
}

// Read tail(r), r = 1 to 96 data bytes; r = 96 is the Read chunk (Lc 0x66).
// FD 06 02 50 40 02 50 40 for each 8 bytes, then one step of the rest: pairs
// of bits, each sampled before its clock pulse.
constexpr Program read_tail(int r) {
    using namespace piece;
    return steps::released_byte_read(r, {op::sample(kData), op::high(kClock), op::low(kClock), op::sample(kData),
                                         op::high(kClock), op::low(kClock)});
}
constexpr Program read_chunk() { return read_tail(kChunkBytes); }

// Write byte(a, d), Lc 0x3B: a whole update command, the card's answer (one
// byte: 0x00 once it holds the data line low for its write) and 256 processing pulses.
constexpr Program write_byte(uint8_t a, uint8_t d) {
    Program p;
    piece::update_start(p);
    piece::command_bytes(p, kUpdateMain, a, d);
    piece::stop_then_let_card_answer(p);
    p.acknowledge_check().clock_burst().clock_burst().status_trailer();
    return p;
}

// Read protection, Lc 0x11: after Command(0x34, 0, 0), the 32 protection bits.
constexpr Program read_protection() {
    Program p;
    piece::protection_lead(p);
    piece::read_32_bits(p);
    p.status_trailer();
    return p;
}

// The lengths the card's own description gives, checked where the table is made.
static_assert(command(0, 0, 0).lc() == 0x21 && lead_in().lc() == 0x0A && read_one_byte().lc() == 0x0B);
static_assert(processing().lc() == 0x1F && read_chunk().lc() == 0x66 && read_chunk().reply_bytes() == 96 + 2);
static_assert(burst(8).lc() == 0x53 && burst(4).lc() == 0x2B && burst(2).lc() == 0x17 && burst(1).lc() == 0x0D);
static_assert(read_tail(64).lc() == 0x46 && read_tail(1).lc() == 0x0E && read_tail(95).reply_bytes() == 95 + 2);
static_assert(write_byte(0, 0).lc() == 0x3B && write_byte(0, 0).reply_bytes() == 1 + 2);
static_assert(read_protection().lc() == 0x11 && read_protection().reply_bytes() == 4 + 2);

}  // namespace tarniv::mem::sle4442
