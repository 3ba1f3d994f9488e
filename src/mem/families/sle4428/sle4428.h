// SPDX-License-Identifier: MIT
// SLE4428 kind memory cards (type 9): 1024 bytes, each with a protection bit;
// the last three hold the error counter (eight attempts) and the 2-byte
// security code that guards every write.
//
// Every procedure takes the record of an open handle and returns a status
// word. Bounds are checked before anything is sent; every write is read back.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/sle4428/descriptor.h"

namespace tarniv::mem {

namespace sle4428 {
// Card geometry.
constexpr int kCounterAddress = 0x3FD;
constexpr uint8_t kCounterFull = 0xFF;  // eight attempts
constexpr int kAttemptsFull = 8;
// The largest length the bounds let through to the range test.
constexpr int kLongestLength = 1204;

// MEM_read_bin: `length` bytes from `address`.
int read(ReaderHandle* record, int address, int length, uint8_t* out);
// MEM_write_bin (and the new code of MEM_change_pin): erases and writes each
// byte, then reads the whole range back.
int write(ReaderHandle* record, int address, int length, const uint8_t* data);
// MEM_read_bin_p: pairs (data byte, protection flag: 0 protected, 1 not).
int read_protected(ReaderHandle* record, int address, int length, uint8_t* pairs);
// MEM_write_bin_p: writes each byte, protecting those whose flag is 0, and
// reads each one back with its flag.
int write_protected(ReaderHandle* record, int address, int length, const uint8_t* pairs);
// MEM_verify key code 2: presents the 2-byte code; `attempts` gets the
// attempts left (8 after a correct code).
int verify(ReaderHandle* record, const uint8_t* code, uint8_t* attempts);

void send_command(ReaderHandle* record, uint8_t c0, uint8_t c1, uint8_t c2);
void process(ReaderHandle* record);

}  // namespace sle4428

}  // namespace tarniv::mem
