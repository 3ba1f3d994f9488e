// SPDX-License-Identifier: MIT
#include "mem/families/at88/at88.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/counter_bits.h"
#include "mem/families/common/range.h"
#include "mem/families/at88/programs.h"
#include "mem/frame/frame.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace at88;

namespace {

// Read every time a program is built: a change from MEM_AT88_SetFusepin takes
// effect at the next program.
uint8_t fuse() { return fuse_byte(fuse_pin_flag() != 0); }

// Bounds of the geometry the header named.
struct Geometry {
    int bits, bytes;
    int first_bit_limit;  // a bit operation may start below this
};
constexpr Geometry kWords{kBitsWords, kBytesWords, kBitsWords - 1};  // bit 1567 cannot start a bit read
constexpr Geometry kBytes{kBitsBytes, kBytesBytes, kBitsBytes};
const Geometry* geometry_of(int header) {
    if (header == kGeometryWords) return &kWords;
    if (header == kGeometryBytes) return &kBytes;
    return nullptr;
}

// Address and length checks of the positioned procedures, all taken unsigned:
// a negative value is one beyond every bound. A length of 0 has been refused
// before the header was read.
int check_byte_range(const Geometry& g, int address, int length) {
    return range::check(address, length, g.bytes, {.shortest = 0});
}
int check_bit_range(const Geometry& g, int bit_address, int count) {
    return range::check(bit_address, count, g.bits, {.shortest = 0, .address_limit = g.first_bit_limit});
}

// Compares what the card holds now over [address, address + length) with `expected`.
int read_back(ReaderHandle* record, int address, int length, const uint8_t* expected) {
    uint8_t back[kBytesBytes];
    if (const int status = at88::read(record, address, length, back); status != kSwOk) return status;
    return std::memcmp(back, expected, static_cast<size_t>(length)) == 0 ? kSwOk : kSwWriteFailed;
}

// The card's counters through the common row walk; the test's reply is not
// judged (a bit that did not come reads as 1).
int spend_first(ReaderHandle* record, int bits) {
    return counter_bits::spend_first(
        bits,
        [record](int* bit) {
            uint8_t b = 0;
            at88::test_bit(record, &b);
            *bit = b;
            return true;
        },
        [record] { at88::set_bit(record, 0); }, [record] { at88::advance(record, 1); });
}

int change_code(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code,
                int (*write)(ReaderHandle*, int, int, const uint8_t*)) {
    uint8_t attempts = 0;
    if (const int status = at88::verify(record, kCodeAddress, old_code, &attempts); status != kSwOk) return status;
    return write(record, kCodeByteAddress, kCodeBytes, new_code);
}

}  // namespace

// ---- the internal steps ----

int at88::read_header(ReaderHandle* record) {
    const Reply r = send(record, header(fuse()));
    if (r.data_length != 2) return kSwNoAnswer;
    const uint16_t h = static_cast<uint16_t>(r.data[0] << 8 | r.data[1]);
    if (h == kHeaderWords) return kGeometryWords;
    for (const uint16_t known : kHeadersBytes)
        if (h == known) return kGeometryBytes;
    return kSwNoAnswer;
}

void at88::advance(ReaderHandle* record, int bits) {
    int n = bits;
    while (n >= 1024) {
        send(record, advance(fuse(), 1024));
        n -= 1024;
    }
    for (const int step : {512, 256, 128, 64, 32}) {
        if (n >= step) {
            send(record, advance(fuse(), step));
            n -= step;
        }
    }
    if (n > 0) send(record, advance(fuse(), n));
}

int at88::test_bit(ReaderHandle* record, uint8_t* bit) {
    // The program samples nothing but the status: the data line's level is the status word.
    const Reply r = send(record, test_bit(fuse()));
    if (r.status == 0x0000) {
        *bit = 0;
        return kSwOk;
    }
    *bit = 1;
    return r.status == 0xFFFF ? kSwOk : kSwNoAnswer;
}

int at88::set_bit(ReaderHandle* record, int value) {
    const int v = value & 1;
    const Reply r = send(record, set_bit(fuse(), v));
    if (r.data_length != 1) return kSwNoAnswer;
    return (r.data[0] & 1) == v ? kSwOk : kSwWriteFailed;
}

void at88::write_byte(ReaderHandle* record, uint8_t byte) { send(record, write_byte(fuse(), byte)); }

void at88::reset_line(ReaderHandle* record, bool hold) {
    send(record, reset_line(fuse(), hold ? kResetHold : kResetRelease));
}

void at88::key_setup(ReaderHandle* record) { send(record, key_setup()); }

// ---- reads ----

int at88::read(ReaderHandle* record, int address, int length, uint8_t* out) {
    if (length == 0) return kSwBadParameter;
    const Geometry* g = geometry_of(at88::read_header(record));
    if (g == nullptr) return kSwNoAnswer;
    if (const int status = check_byte_range(*g, address, length); status != kSwOk) return status;

    at88::advance(record, 8 * address);
    return chunked::read(length, kReadChunkBytes,
                         chunked::each_program(record, [](int n) { return read_bytes(fuse(), n); }),
                         chunked::as_sent(out));
}

int at88::read_bits(ReaderHandle* record, int bit_address, int count, uint8_t* bits) {
    if (count == 0) return kSwBadParameter;
    const Geometry* g = geometry_of(at88::read_header(record));
    if (g == nullptr) return kSwNoAnswer;
    if (const int status = check_bit_range(*g, bit_address, count); status != kSwOk) return status;

    at88::advance(record, bit_address);
    return chunked::read(count, kBitGroup,
                         chunked::each_program(record, [](int n) { return read_bit_group(fuse(), n); }),
                         chunked::as_bits(bits));
}

// ---- writes ----

int at88::write_bits(ReaderHandle* record, int bit_address, int count, const uint8_t* bits) {
    if (count == 0) return kSwBadParameter;
    const Geometry* g = geometry_of(at88::read_header(record));
    if (g == nullptr) return kSwNoAnswer;
    if (const int status = check_bit_range(*g, bit_address, count); status != kSwOk) return status;

    at88::advance(record, bit_address);
    for (int done = 0; done < count;) {
        const int n = count - done >= kBitGroup ? kBitGroup : count - done;
        const Reply r = send(record, write_bit_group(bits + done, n));
        if (r.data_length != n) return kSwNoAnswer;
        done += n;
    }
    // Every bit is read back in one read from the start, so that no part of
    // the read can start where the card refuses one; a failed read is the
    // answer, never a success.
    uint8_t back[kBitsBytes];
    if (const int status = at88::read_bits(record, bit_address, count, back); status != kSwOk) return status;
    for (int i = 0; i < count; ++i)
        if (back[i] != bits[i]) return kSwWriteFailed;  // exact: a bit byte 0xFF never matches
    return kSwOk;
}

int at88::write_words(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (length == 0) return kSwBadParameter;
    // A negative length is a length no card has, not a range to widen: the read
    // refuses it after the header with the same checks as any other, the start
    // address first.
    if (length < 0) {
        uint8_t none[1];
        return at88::read(record, address, length, none);
    }
    // Whole 16-bit words: one byte more at either end where the range starts
    // or ends inside a word, kept as the card holds it. The widening is done
    // in 64 bits; a range no card has is refused by the read below.
    const int64_t start = address & ~int64_t{1};
    int64_t end = int64_t{address} + length;
    if (end & 1) ++end;
    const int64_t widened64 = end - start;
    const int widened = widened64 > INT32_MAX ? INT32_MAX : static_cast<int>(widened64);
    const int lead = address & 1;

    // The old contents; a 16384-bit card under a type 14 to 16 handle passes
    // this read (2048 bytes at most) and is refused after it.
    uint8_t old_bytes[kBytesBytes], new_bytes[kBytesBytes];
    if (const int status = at88::read(record, static_cast<int>(start), widened, old_bytes); status != kSwOk)
        return status;
    std::memcpy(new_bytes, old_bytes, static_cast<size_t>(widened));
    std::memcpy(new_bytes + lead, data, static_cast<size_t>(length));

    if (at88::read_header(record) != kGeometryWords) return kSwNoAnswer;
    at88::advance(record, 8 * static_cast<int>(start));
    // The erase takes the whole word, the byte beside the range with it: once
    // one such erase went out, a call that cannot show that byte back as it
    // was says so (kSwNeighbourErased), never only that the write failed.
    const auto beside = [&](int i) { return i < lead || i >= lead + length; };
    bool neighbour_at_risk = false;
    for (int i = 0; i < widened; i += 2) {
        if (new_bytes[i] == old_bytes[i] && new_bytes[i + 1] == old_bytes[i + 1]) {
            at88::advance(record, 16);
            continue;
        }
        for (const int k : {i, i + 1})
            if (beside(k) && old_bytes[k] != 0xFF) neighbour_at_risk = true;
        at88::set_bit(record, 1);  // erases the word; the read back judges
        at88::write_byte(record, new_bytes[i]);
        at88::write_byte(record, new_bytes[i + 1]);
    }
    uint8_t back[kBytesBytes];
    if (const int status = at88::read(record, static_cast<int>(start), widened, back); status != kSwOk)
        return neighbour_at_risk ? kSwNeighbourErased : status;
    for (int i = 0; i < widened; ++i)
        if (beside(i) && back[i] != old_bytes[i]) return kSwNeighbourErased;
    return std::memcmp(back, new_bytes, static_cast<size_t>(widened)) == 0 ? kSwOk : kSwWriteFailed;
}

int at88::write_bytes(ReaderHandle* record, int address, int length, const uint8_t* data) {
    uint8_t old_bytes[kBytesBytes];
    // All bounds, unsigned, in the read (a length of 0 is its 0x6A86).
    if (const int status = at88::read(record, address, length, old_bytes); status != kSwOk) return status;
    if (at88::read_header(record) != kGeometryBytes) return kSwNoAnswer;
    at88::advance(record, 8 * address);
    for (int i = 0; i < length; ++i) {
        if (data[i] == old_bytes[i]) {
            at88::advance(record, 8);
            continue;
        }
        at88::set_bit(record, 1);  // erases the byte
        at88::write_byte(record, data[i]);
    }
    return read_back(record, address, length, data);
}

int at88::erase_bit(ReaderHandle* record, int bit_address) {
    if (bit_address >= 0) {
        const Geometry* g = geometry_of(at88::read_header(record));
        if (g == nullptr) return kSwNoAnswer;
        // Clocking past the end would wrap round and erase a unit nobody named;
        // the card's last bit is refused too (its unit is reached from the bit before).
        if (bit_address >= g->bits - 1) return kSwBadAddress;
        at88::advance(record, bit_address);
    }
    // A negative address erases where the previous operation left the card.
    return at88::set_bit(record, 1);
}

int at88::program_bit(ReaderHandle* record, int bit_address) {
    if (bit_address >= 0) {
        // The header's answer is not a condition, but an address past the end
        // of the card it names (of the larger card when it names none) would
        // clock round and program a bit nobody named, or send millions of
        // programs: refused, nothing programmed.
        const Geometry* g = geometry_of(at88::read_header(record));
        if (bit_address >= (g != nullptr ? g->bits : kBitsBytes)) return kSwBadAddress;
    }
    // A negative address names bit |a|, as it always has; past the end of the
    // larger card it names no bit at all, and clocking the counter that far
    // (INT_MIN: two million programs) would hold the handle for hours:
    // refused before anything is sent.
    const int64_t magnitude = bit_address < 0 ? -int64_t{bit_address} : int64_t{bit_address};
    if (magnitude >= kBitsBytes) return kSwBadAddress;
    at88::advance(record, static_cast<int>(magnitude));
    at88::reset_line(record, true);
    at88::set_bit(record, 0);
    at88::reset_line(record, false);
    return kSwOk;
}

// ---- codes and keys ----

int at88::verify(ReaderHandle* record, int bit_address, const uint8_t* code, uint8_t* attempts) {
    const Geometry* g = geometry_of(at88::read_header(record));
    if (g == nullptr) return kSwUnknownCard;
    // A zone code of the large card asked of the small one lies past its end:
    // the counter would wrap round and an attempt bit would be spent on a
    // data bit nobody named.
    if (bit_address + 8 * kCodeBytes + kAttemptBits > g->bits) return kSwBadAddress;
    at88::advance(record, bit_address);
    send(record, present_code(fuse(), code[0], code[1]));

    // The card stands at the first attempt bit: spend the first one left.
    if (spend_first(record, kAttemptBits) == kAttemptBits) return kSwAttemptsBase;
    uint8_t bit = 0;
    at88::test_bit(record, &bit);
    if (bit == 1) return kSwAttemptNotSpent;
    // The erase restores the attempt bits only after a right code.
    at88::set_bit(record, 1);
    at88::test_bit(record, &bit);

    at88::read_header(record);
    at88::advance(record, bit_address);
    const Reply r = send(record, read_code_and_counter(fuse()));
    // Without all three bytes there is no counter to judge: a short reply is
    // never read as attempts left.
    if (r.data_length != 3) return kSwNoAnswer;
    const int left = std::popcount(static_cast<unsigned>(r.data[2]));
    *attempts = static_cast<uint8_t>(left);
    return left == kAttemptBits ? kSwOk : kSwAttemptsBase + left;
}

int at88::verify_erase_key(ReaderHandle* record, int bit_address, int key_bytes, const uint8_t* key, uint8_t*) {
    at88::key_setup(record);
    if (bit_address >= 0) {
        if (geometry_of(at88::read_header(record)) == nullptr) return kSwNoAnswer;
        at88::advance(record, bit_address);
    }
    send(record, present_key(fuse(), key, key_bytes));
    // The erase right after the key takes only when the card accepted it.
    return at88::set_bit(record, 1);
}

int at88::verify_erase_key_counted(ReaderHandle* record, int bit_address, const uint8_t* key, uint8_t*) {
    at88::key_setup(record);
    if (bit_address >= 0) {
        if (geometry_of(at88::read_header(record)) == nullptr) return kSwNoAnswer;
        at88::advance(record, bit_address);
    }
    send(record, present_key(fuse(), key, 4));
    // Each use of the key spends one bit of the erase counter; the call never reports success.
    spend_first(record, kEraseCounterBits);
    return kSwBlocked;
}

int at88::change_code_words(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code) {
    return change_code(record, old_code, new_code, &at88::write_words);
}

int at88::change_code_bytes(ReaderHandle* record, const uint8_t* old_code, const uint8_t* new_code) {
    return change_code(record, old_code, new_code, &at88::write_bytes);
}

}  // namespace tarniv::mem
