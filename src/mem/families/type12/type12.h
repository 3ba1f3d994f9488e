// SPDX-License-Identifier: MIT
// The 128-bit memory cards (types 12 and 13, which differ only in their
// header): 16 bytes with neither code nor counter the library addresses.
//
// The card has no commands: a reset with a clock pulse puts its address
// counter on bit 0, each further clock pulse moves it one bit on, and the data
// line shows the bit it points at. A short reset pulse without the clock turns
// the next clock pulse into a programming pulse: it writes the bit to 0, and a
// second one on a bit the first has just written erases the byte after it.
//
// Every procedure takes the record of an open handle (the frame has checked
// it) and returns a status word. Bounds are checked before anything is sent.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/type12/descriptor.h"

namespace tarniv::mem {

namespace type12 {
// Card geometry.
// The last bit whose byte has a following byte for the erase to act on.
constexpr int kLastErasableBit = kBits - 8 - 1;

// MEM_read_bin: `length` bytes from byte `address`, each built from its bits
// in order, the first in bit 0.
int read(ReaderHandle* record, int address, int length, uint8_t* out);
// MEM_read_bit: `count` bits from bit `bit_address`, one byte (0 or 1) per bit.
int read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits);
// MEM_write_bit: one bit per caller byte, only its bit 0 counting; a written 0
// must read back as 0 (a 1 is passed over and not judged).
int write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits);
// MEM_erase_bit: programs the bit and erases the byte after its byte, which
// must then read all ones.
int erase_bit(ReaderHandle* record, int bit_address);

// The internal steps, for the procedures above and their tests.
void reset_counter(ReaderHandle* record);
void position(ReaderHandle* record, int n);

}  // namespace type12

}  // namespace tarniv::mem
