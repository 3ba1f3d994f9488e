// SPDX-License-Identifier: MIT
// The two-wire EEPROM cards' own bus pieces, beside the pieces every card on
// the bus shares (common/two_wire_bus.h). Each is one or more whole steps.
#pragma once

#include <cstdint>

#include "mem/families/common/two_wire_bus.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::eeprom::bus {

using namespace two_wire;

// start E: 01 02 70 72, 03 04 52 50 42 40 (clock and I/O driven, then the start condition).
constexpr void start_e(Program& p) {
    p.step(1, {op::drive(kClock), op::drive(kIo)});
    p.step(1, {op::high(kIo), op::high(kClock), op::low(kIo), op::low(kClock)});
}
// restart: 03 04 52 50 42 40 (a repeated start condition).
constexpr void restart(Program& p) { p.step(1, {op::high(kIo), op::high(kClock), op::low(kIo), op::low(kClock)}); }
// device ack: the ack read.
constexpr void device_ack(Program& p) { ack_read(p); }
// device ack R: 02 03 62 50 52, 38 01 02, 01 02 40 72. The I/O latch is set
// high while the line is released: the card's acknowledge is what is sampled,
// and the line comes back high when it is driven again.
constexpr void device_ack_r(Program& p) {
    p.step(1, {op::release(kIo), op::high(kClock), op::high(kIo)}).acknowledge_check().clock_low_drive_data();
}
// final stop: 06 07 72 52 50 40 42 50 52 (no acknowledge, then the stop; the clock stays high).
constexpr void final_stop(Program& p) {
    p.step(1, {op::drive(kIo), op::high(kIo), op::high(kClock), op::low(kClock), op::low(kIo), op::high(kClock),
               op::high(kIo)});
}
// trailer: 78 01 02.
constexpr void trailer(Program& p) { p.status_trailer(); }

}  // namespace tarniv::mem::eeprom::bus
