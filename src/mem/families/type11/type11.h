// SPDX-License-Identifier: MIT
// The 416-bit protected memory card (type 11): 52 bytes, a 2-byte secret code
// at bit 64 behind a 4-bit attempt counter at bit 80, and a 4-byte erase key
// at bit 320 behind a 64-bit erase counter at bit 352.
//
// The card has no commands: an address counter, set to bit 0 by a reset pulse
// and moved on by the clock, points at the bit on the data line; a pulse with
// the programming line up writes that bit to 0 or erases the byte that holds
// it. Every operation starts from the header (the card's first 16 bits), and
// refuses a card that does not show one of the type's header values.
//
// Every procedure takes the record of an open handle (the frame has checked
// it) and returns a status word. Bounds are checked before anything is sent;
// every write is read back.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/type11/descriptor.h"

namespace tarniv::mem {

namespace type11 {
// Card geometry.
constexpr int kCodeByte = kCodeBit / 8;
constexpr int kAttemptBit = 80;          // the code's attempt counter
constexpr int kAttempts = 4;
constexpr int kEraseCounterBit = 352;    // the erase key's counter
constexpr int kEraseCounterBits = 64;
// Advance moves the card on by 1 to 512 bits in one program.
constexpr int kLongestAdvance = 512;
// What type11::advance answers for a count it does not send.
constexpr int kAdvanceRefused = 2;

// MEM_read_bin: `length` bytes from byte `address`.
int read(ReaderHandle* record, int address, int length, uint8_t* out);
// MEM_write_bin: programs the 0 bits of each byte (a 1 is left as the card
// holds it), then reads the range back.
int write_bytes(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_write_bin's own entry: the caller's whole length is judged before
// anything else (outside 1 to 52: 0x6A86, whatever the address), then
// write_bytes.
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_read_bit: `count` bits from bit `bit_address`, one byte (0 or 1) per bit.
int read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits);
// MEM_write_bit: one bit per caller byte (nonzero = 1), each judged as it goes.
int write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits);
// MEM_erase_bit: erases the byte that holds the bit; it must then read FF.
int erase_bit(ReaderHandle* record, int bit_address);
// MEM_verify key code 2: presents the 2-byte code; `count` gets the attempts
// left (4 after a right code).
int verify(ReaderHandle* record, const uint8_t* code, uint8_t* count);
// MEM_verify key code 0x14: presents the 4-byte erase key kept at byte
// `address`; `count` gets the erase counter's ones from the bit spent on.
int verify_erase_key(ReaderHandle* record, int address, const uint8_t* key, uint8_t* count);
// MEM_change_pin key code 2: verifies the old code, erases both code bytes and
// writes the new code.
int change_code(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code);

// The internal steps, for the procedures above and their tests.
int read_header(ReaderHandle* record);
int advance(ReaderHandle* record, int n);
int test_bit(ReaderHandle* record, int* bit);
int set_bit(ReaderHandle* record, int v);
int key_setup(ReaderHandle* record);

}  // namespace type11

}  // namespace tarniv::mem
