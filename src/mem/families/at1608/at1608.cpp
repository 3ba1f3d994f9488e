// SPDX-License-Identifier: MIT
#include "mem/families/at1608/at1608.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/at1608/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace at1608;

namespace {

constexpr uint8_t kAcknowledged = 0x00;

// Which of a zone write's pieces failed decides its status.
enum class Piece { kFirst, kFullPage, kLast };

}  // namespace

int at1608::attempts_status(uint8_t counter, uint8_t* attempts) {
    if (counter == kCounterFull) {
        *attempts = 8;
        return kSwOk;
    }
    const int left = std::popcount(static_cast<unsigned>(counter));
    *attempts = static_cast<uint8_t>(left);
    return kSwAttemptsBase + left;
}

int at1608::select_zone(ReaderHandle* record, uint8_t zone) {
    const Reply r = send(record, set_zone(zone));
    return r.data_length == 2 && r.data[0] == kAcknowledged && r.data[1] == kAcknowledged ? kSwOk : kSwNoAnswer;
}

int at1608::read_zone(ReaderHandle* record, int address, int length, uint8_t* buffer, int config) {
    const int o = address & 0xFF;
    if (!range::within(length, 1, kZoneBytes)) return kSwBadParameter;
    if (!range::ends_within(o, length, kZoneBytes)) return kSwEndOfData;

    const Reply a = send(record, read_address(config != 0 ? kReadConfig : kReadUser, static_cast<uint8_t>(o)));
    if (a.data_length != 1) return kSwNoAnswer;
    if (a.data[0] != kAcknowledged) return kSwUnknownCard;

    // Whole programs of eight while more than eight are left; the last
    // program (1 to 8 bytes) ends the read with no-acknowledge and stop.
    return chunked::read(
        length, kReadPerProgram,
        [record](int, int n, bool last) { return send(record, last ? read_last(n) : read_eight()); },
        chunked::reversed(buffer));
}

int at1608::write_zone(ReaderHandle* record, int address, int length, const uint8_t* data, int config) {
    const int o = address & 0xFF;
    if (!range::within(length, 1, kZoneBytes)) return kSwBadParameter;
    if (!range::ends_within(o, length, kZoneBytes)) return kSwEndOfData;

    const uint8_t write_command = config != 0 ? kWriteConfig : kWriteUser;
    // Pages are 8 bytes aligned within the zone: a first piece up to the
    // next page border when the start is not on one, then whole pages, then
    // what is left. Each piece starts where the one before it ended.
    int done = 0;
    while (done < length) {
        const int at = o + done;
        const int k = std::min(kPageBytes - at % kPageBytes, length - done);
        const Piece kind = at % kPageBytes != 0 ? Piece::kFirst : k == kPageBytes ? Piece::kFullPage : Piece::kLast;

        const Reply a = send(record, write_address(write_command, static_cast<uint8_t>(at)));
        if (a.data_length != 1) return kSwNoAnswer;
        if (a.data[0] != kAcknowledged) return kind == Piece::kFullPage ? kSwNoAnswer : kSwUnknownCard;
        const Reply w = send(record, write_page(data + done, k));
        if (w.data_length != 1) return kSwNoAnswer;
        if (w.data[0] != kAcknowledged) return kind == Piece::kLast ? kSwLastPageRefused : kSwNoAnswer;

        uint8_t back[kPageBytes];
        if (const int status = at1608::read_zone(record, at, k, back, config); status != kSwOk) return status;
        if (std::memcmp(back, data + done, static_cast<size_t>(k)) != 0) return kSwWriteFailed;
        done += k;
    }
    return kSwOk;
}

namespace {

// The linear request [address, address + length) cut at zone borders, each
// piece handed to `zone_op(offset, length, done, config)` after its zone has
// been selected (none for the configuration zone). `failed(status, which)`
// turns a failed piece's status into the request's; `which` is 0 for the
// first piece, 1 for a middle zone, 2 for the rest in the last zone.
template <class ZoneOp, class Failed>
int over_zones(ReaderHandle* record, int address, int length, ZoneOp zone_op, Failed failed) {
    if (const int status = range::check(address, length, kLinearBytes); status != kSwOk) return status;

    const int end = address + length;
    const int s = address / kZoneBytes, e = end / kZoneBytes;
    for (int pos = address; pos < end;) {
        const int zone = pos / kZoneBytes;
        const int piece_end = std::min(end, (zone + 1) * kZoneBytes);
        const int which = zone == s ? 0 : zone < e ? 1 : 2;
        const bool config = zone >= kUserZones;
        if (!config && at1608::select_zone(record, static_cast<uint8_t>(zone)) != kSwOk) return kSwNoAnswer;
        const int status = zone_op(pos % kZoneBytes, piece_end - pos, pos - address, config ? 1 : 0);
        if (status != kSwOk) return failed(status, which, s, e);
        pos = piece_end;
    }
    return kSwOk;
}

}  // namespace

int at1608::read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    return over_zones(
        record, address, length,
        [&](int offset, int n, int done, int config) { return at1608::read_zone(record, offset, n, buffer + done, config); },
        [](int, int which, int s, int e) {
            // A request inside one zone, or the first of two, failed in its
            // first zone; anything later ran short of its end.
            return (e == s || (e == s + 1 && which == 0)) ? kSwReadFailed : kSwEndOfData;
        });
}

int at1608::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    return over_zones(
        record, address, length,
        [&](int offset, int n, int done, int config) { return at1608::write_zone(record, offset, n, data + done, config); },
        [](int status, int which, int, int) { return which == 1 ? status : kSwWriteFailed; });
}

int at1608::read_fuse_byte(ReaderHandle* record, uint8_t* fuse_byte) {
    const Reply r = send(record, read_fuses());
    if (r.data_length != 3 || r.data[0] != kAcknowledged || r.data[1] != kAcknowledged) return kSwNoAnswer;
    *fuse_byte = reverse_bits(r.data[2]);
    return kSwOk;
}

int at1608::burn_fuse(ReaderHandle* record) {
    uint8_t before = 0;
    if (const int status = at1608::read_fuse_byte(record, &before); status != kSwOk) return status;
    if (before == 0) return kSwBlocked;  // every fuse is burnt already
    const Reply r = send(record, burn_next_fuse());
    if (r.data_length != 2 || r.data[0] != kAcknowledged || r.data[1] != kAcknowledged) return kSwNoAnswer;
    uint8_t after = 0;
    if (const int status = at1608::read_fuse_byte(record, &after); status != kSwOk) return status;
    return after != before ? kSwOk : kSwWriteFailed;
}

int at1608::verify(ReaderHandle* record, int password_number, const uint8_t* password, uint8_t* attempts) {
    const int p = password_number & (kPasswords - 1);
    const Reply v = send(record, verify_password(static_cast<uint8_t>(p), password));
    if (v.data_length != 2) return kSwNoAnswer;
    if (v.data[0] != kAcknowledged || v.data[1] != kAcknowledged) return kSwUnknownCard;
    const Reply c = send(record, read_counter(counter_address(p)));
    if (c.data_length != 2) return kSwNoAnswer;
    if (c.data[0] != kAcknowledged) return kSwUnknownCard;
    // The counter as it comes: only its one bits count.
    return at1608::attempts_status(c.data[1], attempts);
}

int at1608::recover_bus(ReaderHandle* record) {
    const Reply r = send(record, bus_recovery());
    return r.data_length == 0 ? kSwOk : kSwNoAnswer;
}

int at1608::reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    // The reply goes to our own buffer: a reader that sends more than four
    // bytes must not write past the caller's four.
    const Reply r = send(record, answer_to_reset());
    if (r.data_length != kAnswerBytes) return kSwNoAnswer;
    std::memcpy(answer, r.data, kAnswerBytes);
    *length = kAnswerBytes;
    return kSwOk;
}

}  // namespace tarniv::mem
