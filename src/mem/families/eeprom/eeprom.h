// SPDX-License-Identifier: MIT
// Two-wire serial EEPROM cards: type 19 (24C64 kind, 8192 bytes, two address
// bytes) and type 8 (24C16 kind, 2048 bytes in eight blocks of 256, one
// address byte, the block number in the device byte). Neither has protection
// or codes. Type 8 works as type 19 does, with the differences its procedures
// show side by side with type 19's.
//
// Every procedure takes the record of an open handle and returns a status
// word. Bounds are checked before anything is sent, address and length as
// unsigned numbers; every write piece is read back.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/eeprom/descriptor.h"

namespace tarniv::mem {

namespace eeprom {
constexpr int kBlockBytes8 = 0x100;
constexpr int kAnswerBytes = 4;

// Type 19: two address bytes.
namespace two_byte {
// MEM_read_bin: `length` bytes from `address`.
int read(ReaderHandle* record, int address, int length, uint8_t* buffer);
// MEM_write_bin: 8-byte pieces, each read back.
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_Reset: the first four bytes of the memory stand as the answer.
int reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);
}  // namespace two_byte

// Type 8: one address byte, the block number in the device byte.
namespace one_byte {
int read(ReaderHandle* record, int address, int length, uint8_t* buffer);
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
int reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);
}  // namespace one_byte

}  // namespace eeprom

}  // namespace tarniv::mem
