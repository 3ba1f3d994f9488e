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
}  // namespace eeprom

// ---- type 19 ----
// MEM_read_bin: `length` bytes from `address`.
int e2p19_read(ReaderHandle* record, int address, int length, uint8_t* buffer);
// MEM_write_bin: 8-byte pieces, each read back.
int e2p19_write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_Reset: the first four bytes of the memory stand as the answer.
int e2p19_reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);

// ---- type 8 ----
int e2p8_read(ReaderHandle* record, int address, int length, uint8_t* buffer);
int e2p8_write(ReaderHandle* record, int address, int length, const uint8_t* data);
int e2p8_reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);

}  // namespace tarniv::mem
