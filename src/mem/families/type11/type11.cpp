// SPDX-License-Identifier: MIT
#include "mem/families/type11/type11.h"

#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/counter_bits.h"
#include "mem/families/common/range.h"
#include "mem/families/type11/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace type11;

namespace {

// A test bit's status is 16 samples of the line the card drives with the bit:
// 0000 or FFFF. Anything else is the reader's own answer to a program it did
// not run, and no bit at all. (A link that fails outright also answers FFFF,
// which no program can tell from a high line.)
bool is_line_level(int status) { return status == 0x0000 || status == 0xFFFF; }

// The card's counters through the common row walk: a test that brings no
// line level fails it.
int spend_first(ReaderHandle* record, int bits) {
    return counter_bits::spend_first(
        bits, [record](int* bit) { return is_line_level(type11::test_bit(record, bit)); },
        [record] { type11::set_bit(record, 0); }, [record] { type11::advance(record, 1); });
}

bool known_header(int h) {
    for (uint16_t k : kHeaders)
        if (h == k) return true;
    return false;
}

}  // namespace

int type11::read_header(ReaderHandle* record) {
    const Reply r = send(record, header());
    if (r.data_length != 2) return kSwNoAnswer;
    return known_header(r.data[0] << 8 | r.data[1]) ? kSwOk : kSwNoAnswer;
}

int type11::advance(ReaderHandle* record, int n) {
    if (n < 1 || n > kLongestAdvance) return kAdvanceRefused;
    return send(record, advance(n)).status;
}

int type11::test_bit(ReaderHandle* record, int* bit) {
    // The status bytes are 16 samples of the line the card drives with the bit.
    const int status = send(record, test_bit()).status;
    *bit = status != 0 ? 1 : 0;
    return status;
}

int type11::set_bit(ReaderHandle* record, int v) { return send(record, set_bit(v & 1)).status; }

int type11::key_setup(ReaderHandle* record) { return send(record, key_setup()).status; }

int type11::read(ReaderHandle* record, int address, int length, uint8_t* out) {
    if (const int status = range::check(address, length, kBytes); status != kSwOk) return status;
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, 8 * address);
    // One program carries the whole card.
    return chunked::read(length, kBytes, chunked::each_program(record, read_bytes), chunked::as_sent(out));
}

int type11::write_bytes(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = range::check(address, length, kBytes); status != kSwOk) return status;
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, 8 * address);
    // Only zeros are programmed: a 1 the card holds stays, a 0 it holds cannot
    // be made 1 here, and the read back tells.
    for (int i = 0; i < length; ++i) {
        for (int b = 0; b < 8; ++b) {
            if (((data[i] >> b) & 1) == 0) type11::set_bit(record, 0);
            type11::advance(record, 1);
        }
    }
    uint8_t back[kBytes];
    if (const int status = type11::read(record, address, length, back); status != kSwOk) return status;
    return std::memcmp(back, data, static_cast<size_t>(length)) == 0 ? kSwOk : kSwWriteFailed;
}

int type11::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    // A length the card cannot hold is refused as such before the address is
    // looked at; cut to its low byte it would become some other, valid write.
    if (!range::within(length, 1, kBytes)) return kSwBadParameter;
    return type11::write_bytes(record, address, length, data);
}

int type11::read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits) {
    if (const int status = range::check(bit_address, count, kBits); status != kSwOk) return status;
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, bit_address);
    return chunked::read(count, kReadBitsPerProgram, chunked::each_program(record, read_bit_group),
                         chunked::as_bits(bits));
}

int type11::write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits) {
    if (const int status = range::check(bit_address, count, kBits); status != kSwOk) return status;
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, bit_address);
    const Program one = write_bit_1(), zero = write_bit_0();
    for (int i = 0; i < count; ++i) {
        const bool is_one = bits[i] != 0;
        const Reply r = send(record, is_one ? one : zero);
        if (r.data_length != 1) return kSwNoAnswer;
        if (r.data[0] != (is_one ? 0xFF : 0x00)) return kSwWriteFailed;
    }
    return kSwOk;
}

int type11::erase_bit(ReaderHandle* record, int bit_address) {
    if (!range::below(bit_address, kBits)) return kSwBadAddress;
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, bit_address);
    type11::set_bit(record, 1);
    // The erase brings back the whole byte that holds the bit.
    uint8_t byte = 0;
    if (const int status = type11::read(record, bit_address / 8, 1, &byte); status != kSwOk) return status;
    return byte == 0xFF ? kSwOk : kSwWriteFailed;
}

int type11::verify(ReaderHandle* record, const uint8_t* code, uint8_t* count) {
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, kCodeBit - 1);
    send(record, present_code(code[0], code[1]));
    // The card stands at the first attempt bit. Spending an attempt is what
    // makes the comparison count; a card without one left is blocked.
    const int spent = spend_first(record, kAttempts);
    if (spent == counter_bits::kTestFailed) return kSwNoAnswer;
    if (spent == kAttempts) return kSwAttemptsBase;
    // The erase restores the attempts only after a right code.
    type11::set_bit(record, 1);

    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, kAttemptBit);
    int left = 0;
    for (int i = 0; i < kAttempts; ++i) {
        int bit = 0;
        if (!is_line_level(type11::test_bit(record, &bit))) return kSwNoAnswer;
        left += bit;
        type11::advance(record, 1);
    }
    *count = static_cast<uint8_t>(left);
    return left == kAttempts ? kSwOk : kSwAttemptsBase + left;
}

int type11::verify_erase_key(ReaderHandle* record, int address, const uint8_t* key, uint8_t* count) {
    type11::key_setup(record);
    if (const int status = type11::read_header(record); status != kSwOk) return status;
    type11::advance(record, 8 * address - 1);
    send(record, present_erase_key(key));
    // The card stands at the first erase-counter bit: spend the first one left.
    const int j = spend_first(record, kEraseCounterBits);
    if (j == counter_bits::kTestFailed) return kSwNoAnswer;
    // With no counter bit left the card stands one bit past its end: nothing
    // there to test or erase, and nothing to count.
    int ones = 0;
    if (j < kEraseCounterBits) {
        int bit = 0;
        if (!is_line_level(type11::test_bit(record, &bit))) return kSwNoAnswer;
        if (bit == 0) type11::set_bit(record, 1);
        for (int i = j; i < kEraseCounterBits; ++i) {
            if (!is_line_level(type11::test_bit(record, &bit))) return kSwNoAnswer;
            ones += bit;
            type11::advance(record, 1);
        }
    }
    *count = static_cast<uint8_t>(ones);
    return ones != 0 ? kSwOk : kSwBlocked;
}

int type11::change_code(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code) {
    uint8_t attempts = 0;
    if (const int status = type11::verify(record, old_code, &attempts); status != kSwOk) return status;
    // Both code bytes erased before the new code is written: writing only
    // programs zeros, and a 1 the new code needs where the old one has a 0
    // would otherwise leave a code that neither the owner nor anyone knows.
    for (int byte = 0; byte < kCodeBytes; ++byte)
        if (const int status = type11::erase_bit(record, kCodeBit + 8 * byte); status != kSwOk) return status;
    return type11::write_bytes(record, kCodeByte, kCodeBytes, new_code);
}

}  // namespace tarniv::mem
