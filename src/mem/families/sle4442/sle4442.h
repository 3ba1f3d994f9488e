// SPDX-License-Identifier: MIT
// SLE4442 kind memory cards (type 10): 256 bytes of main memory, the first 32
// of them protectable one by one, and a 3-byte security code guarding every
// update behind an error counter of three attempts.
//
// Every procedure takes the record of an open handle (the frame has checked
// it) and returns a status word. Bounds are checked before anything is sent;
// every write is read back.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/sle4442/descriptor.h"

namespace tarniv::mem {

namespace sle4442 {
// Card geometry.
constexpr int kProtectedBytes = 32;  // bytes 0 to 31 have a protection bit
constexpr int kSecurityBytes = 4;    // error counter, then the three code bytes
constexpr uint8_t kCounterAttempts = 0x07;  // the three attempt bits of the error counter
constexpr uint8_t kCounterFull = 0xFF;      // what erasing the counter writes

// MEM_read_bin: `length` bytes from `address` into `out`.
int read(ReaderHandle* record, int address, int length, uint8_t* out);
// MEM_write_bin: updates `length` bytes from `address`, then reads them back.
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_read_bin_p: pairs (data byte, protection flag: 0 protected, 1 not) of bytes 0 to 31.
int read_protected(ReaderHandle* record, int address, int length, uint8_t* pairs);
// MEM_write_bin_p: writes the data bytes of the pairs and protects those whose flag is 0.
int write_protected(ReaderHandle* record, int address, int length, const uint8_t* pairs);
// MEM_verify key code 3: presents the code; `attempts` gets the attempts left
// (3 after a correct code).
int verify(ReaderHandle* record, int length, const uint8_t* code, uint8_t* attempts);
// Second step of MEM_change_pin: writes the new code (the old one has been verified).
int change_code(ReaderHandle* record, int length, const uint8_t* code);

// The internal steps, for the procedures above and their tests.
void send_command(ReaderHandle* record, uint8_t c, uint8_t a, uint8_t d);
void clock(ReaderHandle* record, int pulses);
void process(ReaderHandle* record);
int read_security(ReaderHandle* record, uint8_t out[4]);
int read_protection_flags(ReaderHandle* record, uint8_t flags[32]);
int protect_byte(ReaderHandle* record, int address, uint8_t value);

}  // namespace sle4442

}  // namespace tarniv::mem
