// SPDX-License-Identifier: MIT
// The microprograms of the two-wire EEPROM cards, built from the bus pieces.
//
// Type 19 (24C64 kind) sends the device byte 0xA0 / 0xA1 and two address
// bytes; type 8 (24C16 kind) one address byte, with the 256-byte block number
// in bits 3 to 1 of its device byte. Both write in 8-byte pieces that end with
// a stop condition, which starts the chip's internal write cycle; nothing
// waits for that cycle: the read-back that follows is sent at once.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "mem/families/eeprom/bus.h"
#include "mem/families/eeprom/eeprom.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::eeprom {

// Device bytes, as the card reads them.
constexpr uint8_t kDeviceWrite = 0xA0;
constexpr uint8_t kDeviceRead = 0xA1;
// Type 8: the block number b travels in the device byte, 0xA0 | (b << 1).
constexpr uint8_t device_write_8(int block) { return static_cast<uint8_t>(kDeviceWrite | (block & 7) << 1); }
constexpr uint8_t device_read_8(int block) { return static_cast<uint8_t>(kDeviceRead | (block & 7) << 1); }

constexpr int kPieceBytes = 8;  // bytes of one write piece and of one read exchange

namespace piece {

// The last data byte's acknowledge: I/O released, clock high (01 02 62 50).
constexpr void release_clock_high(Program& p) { p.release_data_clock_high(); }
// 04 05 40 72 42 50 52: clock low, I/O driven, then the stop condition that
// starts the internal write.
constexpr void stop_after_data(Program& p) {
    p.step(1, {op::low(bus::kClock), op::drive(bus::kIo), op::low(bus::kIo), op::high(bus::kClock),
               op::high(bus::kIo)});
}
// Address bytes, most significant first, each followed by its acknowledge clock.
constexpr void address_bytes(Program& p, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        bus::send(p, b);
        bus::ack_clock(p);
    }
}
// A repeated start and the read device byte, whose acknowledge is clocked
// with the line left to the card: it goes on with its first data bit.
constexpr void read_device(Program& p, uint8_t device) {
    bus::restart(p);
    bus::send(p, device);
    bus::ack_clock_released(p);
}
// The k data bytes of a write piece; the last one's acknowledge clock is left
// high for the caller to sample.
constexpr void data_bytes(Program& p, const uint8_t* d, int k) {
    bus::data_but_last(p, d, k);
    bus::send(p, d[k - 1]);
    release_clock_high(p);
}
// n bytes from the card, each acknowledged by the reader.
constexpr void acknowledged_bytes(Program& p, int n) {
    for (int i = 0; i < n; ++i) {
        bus::read_byte_b(p);
        bus::master_ack(p);
    }
}
// The 4-byte reads of the resets end with 03 04 72 52 50 40 (no acknowledge)
// and 02 03 42 50 52 (the stop).
constexpr void no_ack_then_stop(Program& p) {
    p.step(1, {op::drive(bus::kIo), op::high(bus::kIo), op::high(bus::kClock), op::low(bus::kClock)});
    p.step(1, {op::low(bus::kIo), op::high(bus::kClock), op::high(bus::kIo)});
}

}  // namespace piece

// ---- type 19 ----

namespace two_byte {

// Write address: the write address phase, Lc 0x36; one reply byte, 0 = acknowledged.
constexpr Program write_address(int address) {
    Program p;
    bus::start_e(p);
    bus::send(p, kDeviceWrite);
    bus::device_ack(p);
    piece::address_bytes(p, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
    bus::trailer(p);
    return p;
}

// Write data(k): k data bytes, the last one's acknowledge sampled, stop; Lc 12k + 11.
constexpr Program write_data(const uint8_t* d, int k) {
    Program p;
    piece::data_bytes(p, d, k);
    p.acknowledge_check();
    piece::stop_after_data(p);
    bus::trailer(p);
    return p;
}

// Read address: the read address phase, Lc 0x48: the address written, a repeated start
// and the read device byte, whose acknowledge is clocked but not sampled.
constexpr Program read_address(int address) {
    Program p;
    bus::start_e(p);
    bus::send(p, kDeviceWrite);
    bus::device_ack_r(p);
    piece::address_bytes(p, {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
    piece::read_device(p, kDeviceRead);
    bus::trailer(p);
    return p;
}

}  // namespace two_byte

// ---- both types ----

// Read eight: 8 bytes, each acknowledged by the reader, Lc 0x63.
constexpr Program read_eight_acknowledged() {
    Program p;
    piece::acknowledged_bytes(p, kPieceBytes);
    bus::trailer(p);
    return p;
}

// Read last(k): the last k bytes of a read, the last one not acknowledged, final stop; Lc 12k + 5.
constexpr Program read_last(int k) {
    Program p;
    piece::acknowledged_bytes(p, k - 1);
    bus::read_byte_b(p);
    bus::final_stop(p);
    bus::trailer(p);
    return p;
}

// ---- type 8 ----

namespace one_byte {

// Write address: the write address phase, Lc 0x2A.
constexpr Program write_address(int address) {
    Program p;
    bus::start_e(p);
    bus::send(p, device_write_8(address >> 8));
    bus::device_ack(p);
    piece::address_bytes(p, {static_cast<uint8_t>(address)});
    bus::trailer(p);
    return p;
}

// Write data(k): k data bytes, then 24 samples (the acknowledge byte and the two
// status bytes) and the stop; Lc 12k + 8.
constexpr Program write_data(const uint8_t* d, int k) {
    Program p;
    piece::data_bytes(p, d, k);
    bus::ack_and_status(p);
    piece::stop_after_data(p);
    return p;
}

// Read address: the read address phase, Lc 0x3B; the first device byte's acknowledge is
// sampled with the plain ack read.
constexpr Program read_address(int address) {
    Program p;
    bus::start_e(p);
    bus::send(p, device_write_8(address >> 8));
    bus::device_ack(p);
    piece::address_bytes(p, {static_cast<uint8_t>(address)});
    piece::read_device(p, device_read_8(address >> 8));
    bus::trailer(p);
    return p;
}

}  // namespace one_byte

// ---- the resets ----

// 01 02 71 41 78 01 02: line 1 driven low.
constexpr Program line_1_low() {
    Program p;
    p.step(1, {op::drive(1), op::low(1)});
    bus::trailer(p);
    return p;
}

// Type 19: the read address phase for address 0 after start 3, Lc 0x45.
namespace two_byte {
constexpr Program reset_address() {
    Program p;
    bus::start_3(p);
    bus::send(p, kDeviceWrite);
    bus::device_ack(p);
    piece::address_bytes(p, {0x00, 0x00});
    piece::read_device(p, kDeviceRead);
    bus::trailer(p);
    return p;
}
}  // namespace two_byte

// The four bytes that stand as the answer (type 19 without, type 8 with a
// leading release of I/O).
constexpr Program read_answer(bool release_first) {
    Program p;
    if (release_first) p.release_data();
    piece::acknowledged_bytes(p, kAnswerBytes - 1);
    bus::read_byte_b(p);
    piece::no_ack_then_stop(p);
    bus::trailer(p);
    return p;
}

// Type 8: the address probe, Lc 0x46: device byte 0xA0, address 0, restart,
// device byte 0xA1, each acknowledge sampled (three reply bytes).
namespace one_byte {
constexpr Program reset_probe() {
    Program p;
    p.step(1, {op::drive(bus::kClock), op::drive(bus::kIo)});
    p.step(1, {op::high(bus::kClock), op::low(bus::kIo), op::high(bus::kIo), op::low(bus::kIo), op::low(bus::kClock)});
    bus::send(p, kDeviceWrite);
    bus::device_ack(p);
    bus::send(p, 0x00);
    bus::device_ack(p);
    bus::restart(p);
    bus::send(p, kDeviceRead);
    p.release_data_clock_high().acknowledge_check().step(1, {op::low(bus::kClock)});
    bus::trailer(p);
    return p;
}
}  // namespace one_byte

// The lengths and reply sizes the card descriptions give.
static_assert(two_byte::write_address(0).lc() == 0x36 && two_byte::write_address(0).reply_bytes() == 1 + 2);
static_assert(two_byte::read_address(0).lc() == 0x48 && two_byte::read_address(0).reply_bytes() == 1 + 2);
static_assert(read_eight_acknowledged().lc() == 0x63 && read_eight_acknowledged().reply_bytes() == 8 + 2);
static_assert(read_last(8).lc() == 0x65 && read_last(1).lc() == 0x11 && read_last(5).reply_bytes() == 5 + 2);
static_assert(one_byte::write_address(0).lc() == 0x2A && one_byte::read_address(0).lc() == 0x3B && one_byte::read_address(0).reply_bytes() == 1 + 2);
static_assert(line_1_low().lc() == 0x07);
static_assert(two_byte::reset_address().lc() == 0x45 && read_answer(false).lc() == 0x37 && read_answer(true).lc() == 0x3A);
static_assert(one_byte::reset_probe().lc() == 0x46 && one_byte::reset_probe().reply_bytes() == 3 + 2);
inline constexpr uint8_t kEightZeros[kPieceBytes] = {};
static_assert(two_byte::write_data(kEightZeros, 8).lc() == 0x6B && two_byte::write_data(kEightZeros, 5).lc() == 0x47 && two_byte::write_data(kEightZeros, 1).reply_bytes() == 3);
static_assert(one_byte::write_data(kEightZeros, 8).lc() == 0x68 && one_byte::write_data(kEightZeros, 1).lc() == 0x14 && one_byte::write_data(kEightZeros, 3).reply_bytes() == 3);
static_assert(reverse_bits(device_write_8(1)) == 0x45 && reverse_bits(device_read_8(1)) == 0xC5);
static_assert(reverse_bits(kDeviceWrite) == 0x05 && reverse_bits(kDeviceRead) == 0x85);

}  // namespace tarniv::mem::eeprom
