// SPDX-License-Identifier: MIT
// The AT88SC1608 kind's microprograms, built from named pieces.
//
// The card is a two-wire bus device (common/two_wire_bus.h): a start
// condition, a command byte, an address byte, data bytes with an acknowledge
// bit after each, and a stop condition. Bytes for the card go into a program
// bit-reversed by the bus's `send`; every byte from it is reversed back.
#pragma once

#include <cstdint>

#include "mem/families/common/two_wire_bus.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::at1608 {

// Card commands, as the card reads them.
constexpr uint8_t kWriteUser = 0xB0;
constexpr uint8_t kReadUser = 0xB1;
constexpr uint8_t kSetZone = 0xB2;
constexpr uint8_t kVerifyPassword = 0xB3;
constexpr uint8_t kWriteConfig = 0xB4;
constexpr uint8_t kReadConfig = 0xB5;
constexpr uint8_t kInitAuth = 0xB6;
constexpr uint8_t kVerifyAuth = 0xB7;
// The configuration address of the fuse byte (read and burn).
constexpr uint8_t kFuseAddress = 0x80;

constexpr int kPageBytes = 8;
constexpr int kReadPerProgram = 8;

namespace bus = two_wire;

// ---- the pieces of this card beside the bus's own ----

namespace piece {

constexpr int kClock = kLineClock, kData = kLineData;

// After a start: the command byte, its acknowledge sampled (one reply byte),
// and the address byte; the caller ends the address byte's acknowledge.
constexpr void command_and_address(Program& p, uint8_t command, uint8_t address) {
    bus::send(p, command);
    bus::ack_read(p);
    bus::send(p, address);
}

// 01 02 50 62 | 38 01 02: the clock raised before the line is let go.
constexpr void ack_read_clock_first(Program& p) {
    p.step(1, {op::high(kClock), op::release(kData)}).acknowledge_check();
}
// 06 07 40 72 42 50 52 w 40: acknowledge clock ends, stop, then the card's
// programming time `w` with the clock still high.
constexpr void stop_and_program(Program& p, uint8_t w) {
    p.step(1, {op::low(kClock), op::drive(kData), op::low(kData), op::high(kClock), op::high(kData), w,
               op::low(kClock)});
}
// 06 07 40 72 42 50 52 40 w: the same with the clock low during the wait.
constexpr void stop_then_program(Program& p, uint8_t w) {
    p.step(1, {op::low(kClock), op::drive(kData), op::low(kData), op::high(kClock), op::high(kData),
               op::low(kClock), w});
}
// 00 01 40: clock low.
constexpr void clock_low(Program& p) { p.step(1, {op::low(kClock)}); }
// 06 07 62 73 40 53 50 40 43: the data line let go, reset pulse with one clock.
constexpr void reset_pulse(Program& p) {
    p.step(1, {op::release(kData), op::drive(kLineReset), op::low(kClock), op::high(kLineReset), op::high(kClock),
               op::low(kClock), op::low(kLineReset)});
}
// 05 06 72 42 50 52 w 40: stop condition, a wait with the clock high, clock low.
constexpr void stop_wait(Program& p, uint8_t w) {
    p.step(1, {op::drive(kData), op::low(kData), op::high(kClock), op::high(kData), w, op::low(kClock)});
}

}  // namespace piece

// ---- the programs ----

// SZ: set user zone, Lc 0x35; two acknowledge bytes.
constexpr Program set_zone(uint8_t zone) {
    Program p;
    bus::start_2(p);
    bus::send(p, kSetZone);
    bus::ack_read_b(p);
    bus::send(p, zone & 7);
    bus::ack_read_b(p);
    bus::stop(p);
    p.status_trailer();
    return p;
}

// RA / WA: the address phase of a read or a write, Lc 0x27 / 0x28; one
// acknowledge byte (of the command). A read leaves the line to the card,
// which sends its first data bit; a write drives it again for the data.
constexpr Program address_phase(uint8_t command, uint8_t address, bool reading) {
    Program p;
    bus::start_1(p);
    piece::command_and_address(p, command, address);
    if (reading) bus::ack_clock_released(p);
    else bus::ack_clock(p);
    p.status_trailer();
    return p;
}
constexpr Program read_address(uint8_t command, uint8_t address) { return address_phase(command, address, true); }
constexpr Program write_address(uint8_t command, uint8_t address) { return address_phase(command, address, false); }

// R8 (k = 8, more to come) and RL(k) (the last k bytes, then no-ack and stop).
constexpr Program read_bytes(int k, bool last) {
    Program p;
    for (int i = 0; i < k; ++i) {
        bus::read_byte(p);
        if (i + 1 < k || !last) bus::master_ack(p);
        else bus::no_ack_and_stop(p);
    }
    p.status_trailer();
    return p;
}
constexpr Program read_eight() { return read_bytes(kReadPerProgram, false); }
constexpr Program read_last(int k) { return read_bytes(k, true); }

// WP(k): k data bytes of one page, the stop and the programming time (E3);
// VA2 is the same for the 8 response bytes with the shorter wait C5.
constexpr Program write_page(const uint8_t* data, int k, uint8_t wait = op::kWaitLongE3) {
    Program p;
    bus::data_but_last(p, data, k);
    bus::send(p, data[k - 1]);
    p.release_data_clock_high();
    bus::ack_and_status(p);
    piece::stop_and_program(p, wait);
    return p;
}

// FR: the fuse byte; three reply bytes (two acknowledges, the fuse byte).
constexpr Program read_fuses() {
    Program p;
    bus::start_3(p);
    piece::command_and_address(p, kReadConfig, kFuseAddress);
    p.release_data_clock_high().acknowledge_check();
    piece::clock_low(p);
    bus::read_byte_b(p);
    bus::no_ack_and_stop(p);
    p.status_trailer();
    return p;
}

// FB: burn the next fuse: command and address 0x80, no data byte, stop, C5.
constexpr Program burn_next_fuse() {
    Program p;
    bus::start_3(p);
    piece::command_and_address(p, kWriteConfig, kFuseAddress);
    p.release_data_clock_high().acknowledge_check();
    piece::stop_and_program(p, op::kWaitLongC5);
    p.status_trailer();
    return p;
}

// VP: password number and three password bytes; the acknowledges of the
// command and of the last byte are sampled.
constexpr Program verify_password(uint8_t number, const uint8_t password[3]) {
    Program p;
    bus::start_1(p);
    bus::send(p, kVerifyPassword);
    piece::ack_read_clock_first(p);
    p.clock_low_drive_data();
    bus::send(p, number);
    bus::ack_clock(p);
    bus::send(p, password[0]);
    bus::ack_clock(p);
    bus::send(p, password[1]);
    bus::ack_clock(p);
    bus::send(p, password[2]);
    piece::ack_read_clock_first(p);
    piece::stop_then_program(p, op::kWaitLongE3);
    p.status_trailer();
    return p;
}

// RC: one configuration byte (an attempt counter); two reply bytes.
constexpr Program read_counter(uint8_t address) {
    Program p;
    bus::start_1(p);
    piece::command_and_address(p, kReadConfig, address);
    bus::ack_clock_released(p);
    bus::read_byte_b(p);
    bus::no_ack_and_stop(p);
    p.status_trailer();
    return p;
}

// RS: reset and the four answer-to-reset bytes.
constexpr Program answer_to_reset() {
    Program p;
    piece::reset_pulse(p);
    p.read_answer_to_reset().status_trailer();
    return p;
}

// IA1 / VA1: start and the authentication command; one acknowledge byte.
constexpr Program auth_command(uint8_t command) {
    Program p;
    bus::start_2(p);
    bus::send(p, command);
    bus::ack_read_b(p);
    p.status_trailer();
    return p;
}
// IA2(x): one byte of the host random; one acknowledge byte.
constexpr Program auth_byte(uint8_t x) {
    Program p;
    bus::send(p, x);
    bus::ack_read_b(p);
    p.status_trailer();
    return p;
}
// IA3: stop, and the card's computing time.
constexpr Program auth_stop() {
    Program p;
    piece::stop_wait(p, op::kWaitLongC5);
    p.status_trailer();
    return p;
}
// VA2: the 8 response bytes and stop.
constexpr Program auth_response(const uint8_t response[8]) { return write_page(response, 8, op::kWaitLongC5); }

// BR: the bus brought back to idle after a call cut short (common/two_wire_bus.h);
// the status trailer alone comes back. Sent only before a call that follows a
// failed one: the chip's reset would also take back its passwords.
constexpr Program bus_recovery() {
    Program p;
    bus::recovery(p);
    p.status_trailer();
    return p;
}

// The lengths the card's description gives, checked where the table is made.
namespace check {
constexpr uint8_t kEight[8] = {};
static_assert(set_zone(0).ok() && set_zone(0).lc() == 0x35 && set_zone(0).reply_bytes() == 2 + 2);
static_assert(read_address(kReadUser, 0).lc() == 0x27 && read_address(kReadUser, 0).reply_bytes() == 1 + 2);
static_assert(write_address(kWriteUser, 0).lc() == 0x28 && write_address(kWriteUser, 0).reply_bytes() == 1 + 2);
static_assert(read_eight().lc() == 0x63 && read_eight().reply_bytes() == 8 + 2);
static_assert(read_last(8).lc() == 0x66 && read_last(5).lc() == 0x42 && read_last(1).lc() == 12 + 6);
static_assert(read_last(1).reply_bytes() == 1 + 2);
static_assert(write_page(kEight, 8).lc() == 0x6A && write_page(kEight, 1).lc() == 12 + 10);
static_assert(write_page(kEight, 3).reply_bytes() == 1 + 2);
static_assert(read_fuses().lc() == 0x3B && read_fuses().reply_bytes() == 3 + 2);
static_assert(burn_next_fuse().lc() == 0x32 && burn_next_fuse().reply_bytes() == 2 + 2);
static_assert(verify_password(0, kEight).lc() == 0x56 && verify_password(0, kEight).reply_bytes() == 2 + 2);
static_assert(read_counter(0x20).lc() == 0x36 && read_counter(0x20).reply_bytes() == 2 + 2);
static_assert(bus_recovery().ok() && bus_recovery().reply_bytes() == 2);
static_assert(answer_to_reset().lc() == 0x11 && answer_to_reset().reply_bytes() == 4 + 2);
static_assert(auth_command(kInitAuth).lc() == 0x1E && auth_byte(0).lc() == 0x14 && auth_stop().lc() == 0x0B);
static_assert(auth_response(kEight).lc() == 0x6A && auth_response(kEight).reply_bytes() == 1 + 2);
static_assert(reverse_bits(kReadUser) == 0x8D && reverse_bits(kReadConfig) == 0xAD && reverse_bits(kWriteUser) == 0x0D &&
              reverse_bits(kWriteConfig) == 0x2D && reverse_bits(kSetZone) == 0x4D &&
              reverse_bits(kVerifyPassword) == 0xCD && reverse_bits(kInitAuth) == 0x6D &&
              reverse_bits(kVerifyAuth) == 0xED);
}  // namespace check

}  // namespace tarniv::mem::at1608
