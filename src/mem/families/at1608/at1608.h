// SPDX-License-Identifier: MIT
// AT88SC1608 kind secure memory cards (type 21): eight user zones of 256
// bytes, a 128-byte configuration zone, sixteen passwords with attempt
// counters, fuses, and a challenge-response authentication.
//
// The entry points see one linear address space: 0x000 to 0x7FF is user
// memory (zone z at z * 256), 0x800 to 0x87F the configuration zone. The card
// has one current user zone; the library keeps no record of it and selects
// the zone in every call that touches user memory.
//
// Every procedure takes the record of an open handle and returns a status
// word. Bounds are checked before anything is sent; every write is read back.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "mem/families/at1608/descriptor.h"

namespace tarniv::mem {

namespace at1608 {
constexpr int kPasswords = 16;
constexpr int kAnswerBytes = 4;
// Configuration addresses.
constexpr uint8_t kAuthCounterAddress = 0x20;
constexpr uint8_t kCryptogramAddress = 0x28;
constexpr int kCryptogramBytes = 8;
constexpr uint8_t kCounterFull = 0xFF;  // all eight attempts

// The configuration address of password p's attempt counter: sets of 8 bytes
// from 0x40, the first four bytes for p = 0 to 7, the last four for p = 8 to 15.
constexpr uint8_t counter_address(int p) {
    return static_cast<uint8_t>(p < 8 ? (p + 8) * 8 : p * 8 + 4);
}

// The card's steps.
int select_zone(ReaderHandle* record, uint8_t zone);
// Within the current user zone (config == 0) or the configuration zone; only
// the low byte of `address` is used.
int read_zone(ReaderHandle* record, int address, int length, uint8_t* buffer, int config);
int write_zone(ReaderHandle* record, int address, int length, const uint8_t* data, int config);

// MEM_read_bin / MEM_write_bin over the linear address space.
int read(ReaderHandle* record, int address, int length, uint8_t* buffer);
int write(ReaderHandle* record, int address, int length, const uint8_t* data);

int read_fuse_byte(ReaderHandle* record, uint8_t* fuse_byte);
// MEM_write_bin_p: burns the next fuse; it cannot be undone.
int burn_fuse(ReaderHandle* record);

// MEM_verify: password `password_number` (taken modulo 16); `attempts` gets
// the attempts left (8 after the right password).
int verify(ReaderHandle* record, int password_number, const uint8_t* password, uint8_t* attempts);

// An attempt counter as the card gives it (only its one bits count): 0x9000
// and 8 attempts for FF, else 0x63C0 + the attempts left.
int attempts_status(uint8_t counter, uint8_t* attempts);

// After a call whose link failed part-way: the bus brought back to idle, the
// passwords and authentication of the session kept (the card's reset would
// take them back). 0x9000 when the reader ran it.
int recover_bus(ReaderHandle* record);

// MEM_Reset for type 21: the four answer-to-reset bytes as the reader delivered them.
int reset(ReaderHandle* record, uint8_t* length, uint8_t* answer);

// ---- authentication ----

// The cipher the card and the host share: three registers of small cells
// (left 7 x 5 bits, middle 7 x 7 bits, right 5 x 5 bits), all zero at the start
// of each computation.
struct Cipher {
    uint8_t left[7] = {};
    uint8_t middle[7] = {};
    uint8_t right[5] = {};
};

void cipher_step(Cipher& c, uint8_t x, uint8_t y, uint8_t z);
void cipher_feed(Cipher& c, uint8_t v);
uint8_t cipher_nibble(Cipher& c);
// From the card's cryptogram, the host random and the secret seed: the
// cryptogram the card will hold afterwards and the response it expects.
void cipher_compute(const uint8_t cryptogram[8], const uint8_t host_random[8], const uint8_t secret_seed[8],
                           uint8_t expected[8], uint8_t response[8]);

int init_auth(ReaderHandle* record, const uint8_t host_random[8]);
int verify_auth(ReaderHandle* record, const uint8_t response[8], uint8_t* attempts);
// MEM_AT1608_Auth after the arguments have been taken in.
int authenticate(ReaderHandle* record, const uint8_t host_random[8], const uint8_t secret_seed[8]);

}  // namespace at1608

}  // namespace tarniv::mem
