// SPDX-License-Identifier: MIT
#include "mem/families/sle4442/sle4442.h"

#include <bit>
#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/sle4442/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace sle4442;

namespace {

// The card sends from the start address to the end of its memory; a read of
// [a, a + n) has taken 8n + 1 clock pulses (the lead-in's edge and one per bit
// read). What finishes its output is the bits not read plus one more pulse.
int pulses_to_finish_read(int address, int length) { return 8 * kMainBytes + 1 - 8 * (address + length); }

}  // namespace

void sle4442::send_command(ReaderHandle* record, uint8_t c, uint8_t a, uint8_t d) { send(record, command(c, a, d)); }

void sle4442::process(ReaderHandle* record) { send(record, processing()); }

// At least `pulses` clock pulses in as few exchanges as the burst sizes allow;
// the card ignores pulses beyond those it needs.
void sle4442::clock(ReaderHandle* record, int pulses) {
    int n = pulses;
    if (n <= 0) return;
    while (n >= 1024) {
        send(record, burst(8));
        n -= 1024;
    }
    if (n > 512) {
        send(record, burst(4));
        n -= 512;
    }
    if (n > 256) {
        send(record, burst(2));
        n -= 256;
    }
    if (n > 128) {
        send(record, burst(1));
        n -= 128;
    }
    while (n >= 32) {
        send(record, burst(1));
        n -= 32;
    }
    if (n > 0) send(record, burst(1));
}

// The four security bytes: error counter, then the code (which the card shows
// only once the code has been presented). Each byte must come back: a missing
// one is a link failure, never a counter of 0.
int sle4442::read_security(ReaderHandle* record, uint8_t out[4]) {
    sle4442::send_command(record, kReadSecurity, 0, 0);
    send(record, lead_in());
    const int status = chunked::read(
        kSecurityBytes, 1, chunked::each_program(record, [](int) { return read_one_byte(); }), chunked::as_sent(out));
    if (status != kSwOk) return status;
    sle4442::clock(record, 1);
    return kSwOk;
}

int sle4442::read(ReaderHandle* record, int address, int length, uint8_t* out) {
    if (const int status = range::check(address, length, kMainBytes); status != kSwOk) return status;

    sle4442::send_command(record, kReadMain, static_cast<uint8_t>(address), 0);
    send(record, lead_in());
    const int status =
        chunked::read(length, kChunkBytes, chunked::each_program(record, read_tail), chunked::as_sent(out));
    if (status != kSwOk) return status;
    sle4442::clock(record, pulses_to_finish_read(address, length));
    return kSwOk;
}

int sle4442::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = range::check(address, length, kMainBytes); status != kSwOk) return status;

    for (int i = 0; i < length; ++i) {
        const Reply r = send(record, write_byte(static_cast<uint8_t>(address + i), data[i]));
        if (r.data_length != 1) return kSwNoAnswer;
        // The card pulls the data line low once it has started the update; a
        // protected byte, or a card whose code has not been presented, leaves it high.
        if (r.data[0] != 0x00) return kSwWriteFailed;
    }
    uint8_t back[kMainBytes];
    if (const int status = sle4442::read(record, address, length, back); status != kSwOk) return status;
    return std::memcmp(back, data, length) == 0 ? kSwOk : kSwWriteFailed;
}

int sle4442::read_protection_flags(ReaderHandle* record, uint8_t flags[32]) {
    sle4442::send_command(record, kReadProtection, 0, 0);
    const Reply r = send(record, read_protection());
    if (r.data_length != kProtectedBytes / 8) return kSwNoAnswer;
    for (int j = 0; j < kProtectedBytes / 8; ++j)
        for (int i = 0; i < 8; ++i) flags[8 * j + i] = (r.data[j] >> i) & 1;
    return kSwOk;
}

int sle4442::read_protected(ReaderHandle* record, int address, int length, uint8_t* pairs) {
    // A negative address passes this test (only the length is taken as
    // unsigned): the protection memory is read, and the data read that follows
    // refuses the address with 0x6B00 before sending anything.
    if (address >= kProtectedBytes) return kSwBadAddress;
    if (!range::within(length, 0, kProtectedBytes)) return kSwBadParameter;
    if (!range::ends_within(address, length, kProtectedBytes)) return kSwEndOfData;

    uint8_t flags[kProtectedBytes];
    if (const int status = sle4442::read_protection_flags(record, flags); status != kSwOk) return status;
    uint8_t bytes[kProtectedBytes];
    // A length of 0 is refused here, after the protection read.
    if (const int status = sle4442::read(record, address, length, bytes); status != kSwOk) return status;
    for (int i = 0; i < length; ++i) {
        pairs[2 * i] = bytes[i];
        pairs[2 * i + 1] = flags[address + i];
    }
    return kSwOk;
}

int sle4442::protect_byte(ReaderHandle* record, int address, uint8_t value) {
    if ((address & 0xFF) >= kProtectedBytes) return kSwBadAddress;
    // The card protects the byte only if `value` matches what it holds; the
    // caller reads the protection back to know.
    sle4442::send_command(record, kProtect, static_cast<uint8_t>(address), value);
    sle4442::process(record);
    return kSwOk;
}

int sle4442::write_protected(ReaderHandle* record, int address, int length, const uint8_t* pairs) {
    // Address 32 passes here and fails the range test. A negative address
    // passes too: the length is judged first, then the byte write refuses the
    // address with 0x6B00 before sending anything.
    if (address > kProtectedBytes) return kSwBadAddress;
    if (!range::within(length, 1, kProtectedBytes)) return kSwBadParameter;
    if (!range::ends_within(address, length, kProtectedBytes)) return kSwEndOfData;

    uint8_t values[kProtectedBytes], flags[kProtectedBytes];
    for (int i = 0; i < length; ++i) {
        values[i] = pairs[2 * i];
        flags[i] = pairs[2 * i + 1];
    }
    if (const int status = sle4442::write(record, address, length, values); status != kSwOk) return status;
    for (int i = 0; i < length; ++i) {
        if (flags[i] != 0) continue;
        if (const int status = sle4442::protect_byte(record, address + i, values[i]); status != kSwOk) return status;
    }
    uint8_t back[2 * kProtectedBytes];
    if (const int status = sle4442::read_protected(record, address, length, back); status != kSwOk) return status;
    return std::memcmp(back, pairs, 2 * length) == 0 ? kSwOk : kSwWriteFailed;
}

int sle4442::verify(ReaderHandle* record, int length, const uint8_t* code, uint8_t* attempts) {
    if (length <= 0) return kSwBadParameter;
    uint8_t security[kSecurityBytes];
    if (const int status = sle4442::read_security(record, security); status != kSwOk) return status;
    uint8_t e = security[0] & kCounterAttempts;
    if (e == 0) {
        *attempts = 0;
        return kSwBlocked;
    }
    // The card compares only after an attempt has been spent: clear the
    // lowest remaining attempt bit first.
    sle4442::send_command(record, kUpdateSecurity, 0, static_cast<uint8_t>(e & (e - 1)));
    sle4442::process(record);
    for (int i = 1; i <= length; ++i) {
        sle4442::send_command(record, kCompare, static_cast<uint8_t>(i), code[i - 1]);
        sle4442::process(record);
    }
    // Erasing the counter succeeds only after a correct comparison; otherwise
    // the spent attempt stays spent.
    sle4442::send_command(record, kUpdateSecurity, 0, kCounterFull);
    sle4442::process(record);

    if (const int status = sle4442::read_security(record, security); status != kSwOk) return status;
    e = security[0] & kCounterAttempts;
    const int left = std::popcount(static_cast<unsigned>(e));
    *attempts = static_cast<uint8_t>(left);
    return e == kCounterAttempts ? kSwOk : kSwAttemptsBase + left;
}

int sle4442::change_code(ReaderHandle* record, int length, const uint8_t* code) {
    if (length <= 0 || length > kCodeBytes) return kSwBadParameter;
    for (int i = 1; i <= length; ++i) {
        sle4442::send_command(record, kUpdateSecurity, static_cast<uint8_t>(i), code[i - 1]);
        sle4442::process(record);
    }
    uint8_t security[kSecurityBytes];
    if (const int status = sle4442::read_security(record, security); status != kSwOk) return status;
    // The code bytes written, and only those: a shorter code leaves the rest
    // of the caller's buffer unread.
    return std::memcmp(security + 1, code, length) == 0 ? kSwOk : kSwWriteFailed;
}

}  // namespace tarniv::mem
