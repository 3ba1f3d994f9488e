// SPDX-License-Identifier: MIT
#include "mem/families/type12/type12.h"

#include "link/status.h"
#include "mem/families/common/range.h"
#include "mem/families/type12/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace type12;

void type12::reset_counter(ReaderHandle* record) { send(record, reset_to_bit_0()); }

void type12::position(ReaderHandle* record, int n) {
    if (n >= 1 && n <= kBits) send(record, position(n));
}

int type12::read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits) {
    // Judged as the signed numbers the caller gave: a negative address or
    // count is outside the card, never a position on it.
    if (const int status = range::check(bit_address, count, kBits); status != kSwOk) return status;
    type12::reset_counter(record);
    type12::position(record, bit_address);
    const Reply r = send(record, read_bit_run(count));
    const int bytes = (count + 7) / 8;
    if (r.data_length != bytes) return kSwNoAnswer;
    // The reader packs a last, unfinished byte into its top bits.
    uint8_t packed[kBytes];
    for (int i = 0; i < bytes; ++i) packed[i] = r.data[i];
    if (const int k = count % 8; k != 0) packed[bytes - 1] = static_cast<uint8_t>(packed[bytes - 1] >> (8 - k));
    for (int i = 0; i < count; ++i) bits[i] = (packed[i / 8] >> (i % 8)) & 1;
    return kSwOk;
}

int type12::read(ReaderHandle* record, int address, int length, uint8_t* out) {
    if (const int status = range::check(address, length, kBytes); status != kSwOk) return status;
    uint8_t bits[kBits];
    if (const int status = type12::read_bits(record, 8 * address, 8 * length, bits); status != kSwOk) return status;
    for (int i = 0; i < length; ++i) {
        uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>(b | (bits[8 * i + k] << k));
        out[i] = b;
    }
    return kSwOk;
}

int type12::write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits) {
    const int status = range::check(bit_address, count, kBits, {.address_status = kSwBadBitAddress});
    if (status != kSwOk) return status;
    type12::reset_counter(record);
    type12::position(record, bit_address);
    const Program one = write_1(), zero = write_0();
    for (int i = 0; i < count; ++i) {
        if (bits[i] & 1) {
            // A 1 cannot be programmed: the bit is passed over, whatever it holds.
            if (send(record, one).data_length != 1) return kSwNoAnswer;
        } else {
            const Reply r = send(record, zero);
            if (r.data_length != 1) return kSwNoAnswer;
            if (r.data[0] != 0x00) return kSwWriteFailed;
        }
    }
    return kSwOk;
}

int type12::erase_bit(ReaderHandle* record, int bit_address) {
    // A bit of the last byte has no following byte to erase: refused before
    // anything is programmed.
    if (!range::below(bit_address, kLastErasableBit + 1)) return kSwBadAddress;
    // Position 0 sends nothing; the card must still be on bit 0, wherever an
    // earlier operation left it.
    if (bit_address == 0) type12::reset_counter(record);
    else type12::position(record, bit_address);
    const Reply r = send(record, erase());
    if (r.data_length != 1) return kSwNoAnswer;
    if (r.data[0] != 0x00) return kSwWriteFailed;
    uint8_t next[8];
    if (const int status = type12::read_bits(record, (bit_address & ~7) + 8, 8, next); status != kSwOk) return status;
    for (uint8_t b : next)
        if (b == 0) return kSwWriteFailed;
    return kSwOk;
}

}  // namespace tarniv::mem
