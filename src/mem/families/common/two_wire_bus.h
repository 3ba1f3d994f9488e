// SPDX-License-Identifier: MIT
// The two-wire bus as the reader's programs drive it, for every card that
// sits on one (the AT88SC1608 kind and the serial EEPROMs): clock on line 0,
// data (I/O) on line 2, a start condition (data falls while the clock is
// high), bytes of eight clocked bits each followed by an acknowledge clock,
// and a stop condition (data rises while the clock is high).
//
// The cards take and give the most significant bit first while a SEND step
// puts the least significant bit on the line first: `send` reverses the byte
// it is given, and every byte that comes back is reversed by its reader.
//
// Each piece is one or more whole steps, named as the bus patterns name it.
#pragma once

#include <cstdint>

#include "mem/microprogram/program.h"

namespace tarniv::mem::two_wire {

constexpr int kClock = kLineClock;  // line 0
constexpr int kIo = kLineData;      // line 2

// ---- starts and stops ----

// start 1: 05 06 72 50 52 81 42 40, a start condition from a clock-low bus.
constexpr void start_1(Program& p) { p.bus_start(); }
// start 2: 07 08 72 50 81 52 81 42 81 40, the same with a short wait after each change.
constexpr void start_2(Program& p) { p.bus_start_with_waits(); }
// start 3: 05 06 72 42 50 52 42 40, a stop condition first (data low, clock
// high, data high), then the start: it also closes a transaction left open.
constexpr void start_3(Program& p) {
    p.step(1, {op::drive(kIo), op::low(kIo), op::high(kClock), op::high(kIo), op::low(kIo), op::low(kClock)});
}
// stop: 03 04 42 50 52 40.
constexpr void stop(Program& p) { p.bus_stop(); }
// no-ack and stop: 07 08 72 52 50 40 42 50 52 40, no acknowledge (the last byte read), then stop.
constexpr void no_ack_and_stop(Program& p) {
    p.step(1, {op::drive(kIo), op::high(kIo), op::high(kClock), op::low(kClock), op::low(kIo), op::high(kClock),
               op::high(kIo), op::low(kClock)});
}

// bus recovery: 05 06 72 50 52 81 42 40 | 00 01 62 | 41 02 50 40 | 05 06 72 50 52
// 81 42 40 | 03 04 42 50 52 40. The two-wire parts' protocol reset after a
// transaction cut short: a start, nine clocks with the data line let go (a
// card in the middle of a read sends out its byte and meets no acknowledge, a
// card that was taking bytes takes ones), a start that ends whatever was open,
// and a stop; the bus is then idle and no command has been taken.
constexpr void recovery(Program& p) {
    start_1(p);
    p.release_data().clock_pulses(9);
    start_1(p);
    stop(p);
}

// ---- bytes to the card ----

// send b: 3A 04 12 50 40 rev(b), the card receives b most significant bit first.
constexpr void send(Program& p, uint8_t b) { p.send_byte(reverse_bits(b)); }
// ack read: 01 02 62 50, 38 01 02, 01 02 40 72, the acknowledge clock high
// while the card's answer is sampled (one reply byte, 0x00 = acknowledged).
constexpr void ack_read(Program& p) { p.release_data_clock_high().acknowledge_check().clock_low_drive_data(); }
// ack read B: 00 01 62, 38 01 02, 02 03 50 40 72, the acknowledge sampled before its clock.
constexpr void ack_read_b(Program& p) {
    p.release_data().acknowledge_check().step(1, {op::high(kClock), op::low(kClock), op::drive(kIo)});
}
// ack clock: 03 04 62 50 40 72, the acknowledge bit clocked, not looked at.
constexpr void ack_clock(Program& p) {
    p.step(1, {op::release(kIo), op::high(kClock), op::low(kClock), op::drive(kIo)});
}
// ack clock released: 02 03 62 50 40, the acknowledge clocked with the line
// left to the card, which goes on driving it with its first data bit.
constexpr void ack_clock_released(Program& p) { p.step(1, {op::release(kIo), op::high(kClock), op::low(kClock)}); }
// Data bytes d[0] ... d[k-2], each followed by its acknowledge clock; the last
// one is sent by the caller with its own ending.
constexpr void data_but_last(Program& p, const uint8_t* d, int k) {
    for (int i = 0; i + 1 < k; ++i) {
        send(p, d[i]);
        ack_clock(p);
    }
}
// ack and status: B8 01 02, 24 samples under the last acknowledge clock: the
// acknowledge byte, then the two status bytes (in place of the status trailer).
constexpr void ack_and_status(Program& p) { p.step(24, {op::sample(kIo)}); }

// ---- bytes from the card ----

// read byte: 3A 03 02 50 40, one byte, each bit sampled before its clock.
constexpr void read_byte(Program& p) { p.read_byte_sample_before_clock(); }
// read byte B: 3A 03 50 02 40, one byte, each bit sampled with the clock high.
constexpr void read_byte_b(Program& p) { p.read_byte_sample_with_clock_high(); }
// master ack: 04 05 72 42 50 40 62, the reader acknowledges a byte (more to come).
constexpr void master_ack(Program& p) {
    p.step(1, {op::drive(kIo), op::low(kIo), op::high(kClock), op::low(kClock), op::release(kIo)});
}

}  // namespace tarniv::mem::two_wire
