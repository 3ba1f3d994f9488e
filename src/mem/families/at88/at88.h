// SPDX-License-Identifier: MIT
// AT88 protected memory cards (types 14 to 18): bit-addressed cards behind an
// address counter, with a 2-byte security code and its eight attempt bits,
// erase keys (types 14 to 17) or eight zone codes (type 18).
//
// The card tells its own size: every positioned procedure reads the header
// (the first 16 bits) first, and the bounds follow what the card shows at that
// moment, whatever the type code in the handle says. Two geometries:
// 1568 bits rewritten in 16-bit words, and 16384 bits rewritten in bytes.
//
// Every procedure takes the record of an open handle (the frame has checked
// it) and returns a status word.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/at88/descriptor.h"

namespace tarniv::mem {

namespace at88 {
// What at88::read_header answers for the two geometries.
constexpr int kGeometryWords = 15;
constexpr int kGeometryBytes = 18;

// Bit addresses.
constexpr int kCodeByteAddress = kCodeAddress / 8;
constexpr int kEraseCounterBits = 128;

// MEM_read_bin: `length` bytes from byte `address`.
int read(ReaderHandle* record, int address, int length, uint8_t* out);
// MEM_read_bit / MEM_write_bit: one byte per bit, 0 or 1 (a written bit is 1 when its byte is nonzero).
int read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits);
int write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits);
// MEM_write_bin on types 14 to 16 (16-bit words, the 1568-bit card) and on type 18 (bytes, the 16384-bit card).
int write_words(ReaderHandle* record, int address, int length, const uint8_t* data);
int write_bytes(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_erase_bit: erases the unit of `bit_address`; a negative address acts where the card stands.
int erase_bit(ReaderHandle* record, int bit_address);
// MEM_write_bin_p: programs a 0 at `bit_address` with the reset line held; always 0x9000.
int program_bit(ReaderHandle* record, int bit_address);
// MEM_verify: a 2-byte code at `bit_address`; `attempts` gets the attempt bits left.
int verify(ReaderHandle* record, int bit_address, const uint8_t* code, uint8_t* attempts);
// MEM_verify key codes 22 and 36: an erase key of `key_bytes` bytes at `bit_address`.
int verify_erase_key(ReaderHandle* record, int bit_address, int key_bytes, const uint8_t* key,
                          uint8_t* attempts);
// MEM_verify key code 52: erase key 2, then one bit of the erase counter spent (always 0x6983).
int verify_erase_key_counted(ReaderHandle* record, int bit_address, const uint8_t* key, uint8_t* attempts);
// MEM_change_pin: verifies the old code, then writes the new one at bit 80
// with word writes (types 14 to 17) or byte writes (type 18).
int change_code_words(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code);
int change_code_bytes(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code);

// The internal steps, for the procedures above and their tests.
int read_header(ReaderHandle* record);
void advance(ReaderHandle* record, int bits);
int test_bit(ReaderHandle* record, uint8_t* bit);
int set_bit(ReaderHandle* record, int value);
void write_byte(ReaderHandle* record, uint8_t byte);
void reset_line(ReaderHandle* record, bool hold);
void key_setup(ReaderHandle* record);

}  // namespace at88

}  // namespace tarniv::mem
