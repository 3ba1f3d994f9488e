// SPDX-License-Identifier: MIT
#include "mem/families/sle4428/sle4428.h"

#include <bit>
#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/sle4428/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace sle4428;

namespace {

// The same bounds for all four memory procedures. Lengths up to 1204 reach
// the range test and fail there.
int check_bounds(int address, int length) {
    return range::check(address, length, kMemoryBytes, {.longest = kLongestLength});
}

int read_counter(ReaderHandle* record, uint8_t* counter) {
    *counter = 0;
    return sle4428::read(record, kCounterAddress, 1, counter);
}

}  // namespace

void sle4428::send_command(ReaderHandle* record, uint8_t c0, uint8_t c1, uint8_t c2) {
    send(record, command(c0, c1, c2));
}

void sle4428::process(ReaderHandle* record) { send(record, processing()); }

int sle4428::read(ReaderHandle* record, int address, int length, uint8_t* out) {
    if (const int status = check_bounds(address, length); status != kSwOk) return status;
    sle4428::send_command(record, command_byte(address, kReadData), static_cast<uint8_t>(address), 0xFF);
    const int status =
        chunked::read(length, kChunkBytes, chunked::each_program(record, read_tail), chunked::as_sent(out));
    if (status != kSwOk) return status;
    // No closing pulses: the next command's reset ends the card's output.
    return kSwOk;
}

int sle4428::read_protected(ReaderHandle* record, int address, int length, uint8_t* pairs) {
    if (const int status = check_bounds(address, length); status != kSwOk) return status;
    sle4428::send_command(record, command_byte(address, kReadWithProtect), static_cast<uint8_t>(address), 0xFF);
    // Two reply bytes a pair: the data byte, and the protection bit's eight samples.
    const auto take_pairs = [pairs](int done, const Reply& r, int m) {
        for (int i = 0; i < m; ++i) {
            pairs[2 * (done + i)] = r.data[2 * i];
            pairs[2 * (done + i) + 1] = r.data[2 * i + 1] != 0 ? 1 : 0;
        }
    };
    return chunked::read(length, kPairsPerProgram, chunked::each_program(record, read_pairs), take_pairs, {}, 2);
}

int sle4428::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = check_bounds(address, length); status != kSwOk) return status;
    for (int i = 0; i < length; ++i) {
        const int a = address + i;
        sle4428::send_command(record, command_byte(a, kEraseWrite), static_cast<uint8_t>(a), data[i]);
        sle4428::process(record);
    }
    // The card says nothing about a byte it refuses (protected, or code not
    // presented): the read-back of every byte written is what tells.
    uint8_t back[kMemoryBytes];
    if (const int status = sle4428::read(record, address, length, back); status != kSwOk) return status;
    return std::memcmp(back, data, length) == 0 ? kSwOk : kSwWriteFailed;
}

int sle4428::write_protected(ReaderHandle* record, int address, int length, const uint8_t* pairs) {
    if (const int status = check_bounds(address, length); status != kSwOk) return status;
    for (int i = 0; i < length; ++i) {
        const int a = address + i;
        const uint8_t v = pairs[2 * i], f = pairs[2 * i + 1];
        sle4428::send_command(record, command_byte(a, f == 0 ? kEraseWriteProtect : kEraseWrite), static_cast<uint8_t>(a), v);
        sle4428::process(record);
        uint8_t back[2];
        if (const int status = sle4428::read_protected(record, a, 1, back); status != kSwOk) return status;
        if (back[0] != v || back[1] != f) return kSwWriteFailed;
    }
    return kSwOk;
}

int sle4428::verify(ReaderHandle* record, const uint8_t* code, uint8_t* attempts) {
    uint8_t counter = 0;
    // A counter that could not be read is a failed read, not a blocked card.
    if (const int status = read_counter(record, &counter); status != kSwOk) return status;
    if (counter == 0) return kSwBlocked;

    // Spend the lowest remaining attempt (a write without erase only clears bits).
    const int k = std::countr_zero(static_cast<unsigned>(counter));
    sle4428::send_command(record, command_byte(kCounterAddress, kWriteNoErase), kCounterAddress & 0xFF,
                    static_cast<uint8_t>(0xFF << (k + 1)));
    sle4428::process(record);
    for (int i = 0; i < kCodeBytes; ++i) {
        sle4428::send_command(record, command_byte(kCodeAddress + i, kCompare), static_cast<uint8_t>(kCodeAddress + i),
                        code[i]);
        sle4428::process(record);
    }
    // Erasing the counter succeeds only after a correct comparison.
    sle4428::send_command(record, command_byte(kCounterAddress, kEraseWrite), kCounterAddress & 0xFF, kCounterFull);
    sle4428::process(record);

    if (const int status = read_counter(record, &counter); status != kSwOk) return status;
    if (counter == kCounterFull) {
        *attempts = kAttemptsFull;
        return kSwOk;
    }
    const int left = std::popcount(static_cast<unsigned>(counter));
    *attempts = static_cast<uint8_t>(left);
    return kSwAttemptsBase + left;
}

}  // namespace tarniv::mem
