// SPDX-License-Identifier: MIT
// ICC_tsi_apiT0: one card command with the reader's one-exchange limit lifted
// in both directions. A long command has its tail stored in the reader first;
// a reply of 254-256 data bytes is completed from what the reader holds.
//
// Reader setting commands sent on the way (tail write, held-byte count, held
// bytes) always go out with node address 0x12, and the handle's own node
// address is put back after each, so the caller's choice of ICC_set_NAD stays
// in force for its next command.
#include "icc/t0.h"

#include <cstdint>
#include <cstring>

#include "icc/iso7816.h"
#include "link/commands.h"
#include "link/handle.h"
#include "link/reader.h"
#include "link/status.h"
#include "platform/platform.h"
#include "tarniv.h"

namespace tarniv::icc {

namespace {

// The card command itself travels with the caller's buffers: a fault on them
// ends that exchange with 0xFFFF, as ICC_tsi_api would. The reader's own
// commands on the way go out on 0x12 and only ever touch buffers of ours, so
// the override's end always runs (a fault guard's jump would pass it by).
int reader_setting_read(ReaderHandle* record, reader::SettingLocation at, uint8_t n, uint8_t* reply_length,
                        uint8_t* reply) {
    const NodeAddressOverride on_default(record, reader::kNadDefault);
    return read_setting(record, at, n, reply_length, reply);
}

int reader_setting_write(ReaderHandle* record, reader::SettingLocation at, const uint8_t* data, uint8_t n) {
    const NodeAddressOverride on_default(record, reader::kNadDefault);
    return write_setting(record, at, data, n);
}

// 256-505 bytes: the tail beyond the first 255 goes to the reader, then the first 255 as the command.
int long_command(ReaderHandle* record, unsigned length, const uint8_t* command, int* reply_length, uint8_t* reply) {
    const uint8_t tail = static_cast<uint8_t>(length - reader::kMaxExchangeBytes);
    uint8_t tail_bytes[reader::kMaxCommandTail];
    std::memcpy(tail_bytes, command + reader::kMaxExchangeBytes, tail);
    const int stored = reader_setting_write(record, reader::kSettingCommandTail, tail_bytes, tail);
    if (stored != kSwOk) return stored;

    uint8_t r = 0;
    const int status = guarded_exchange(record, reader::kMaxExchangeBytes, command, &r, reply);
    *reply_length = r;
    return status;
}

bool reply_may_be_held(unsigned length, const uint8_t* command, uint8_t r) {
    if (r != reader::kMaxReplyData || length < static_cast<unsigned>(icc::kHeaderLength)) return false;
    const uint8_t p3 = command[icc::kOffsetP3];
    return p3 == 0 || p3 == 254 || p3 == 255;
}

int short_command(ReaderHandle* record, unsigned length, const uint8_t* command, int* reply_length, uint8_t* reply) {
    uint8_t r = 0;
    const int s = guarded_exchange(record, static_cast<int>(length), command, &r, reply);
    if (!reply_may_be_held(length, command, r)) {
        *reply_length = r;
        return s;
    }

    // The two bytes taken for SW1 SW2 may be data: ask the reader what it still holds.
    uint8_t work_length = 0;
    uint8_t work[256] = {};
    int status = reader_setting_read(record, reader::kSettingHeldCount, 1, &work_length, work);
    if (status != kSwOk) return status;
    const uint8_t held = work_length >= 1 ? work[0] : 0;
    if (held == 0) {
        *reply_length = reader::kMaxReplyData;
        return s;
    }
    // The held bytes land in the same work buffer, over the count: a reader
    // that sends fewer bytes than the completion takes leaves those places as
    // the count read left them (zero-filled at the start, never stale stack).
    status = reader_setting_read(record, reader::kSettingHeldBytes, held, &work_length, work);
    if (status != kSwOk) return status;

    const uint8_t sw1 = static_cast<uint8_t>(s >> 8), sw2 = static_cast<uint8_t>(s);
    const uint8_t h1 = work[0], h2 = work[1], h3 = work[2];
    uint8_t* tail = reply + reader::kMaxReplyData;
    switch (command[icc::kOffsetP3]) {
        case 0:  // 256 data bytes
            tail[0] = sw1;
            tail[1] = sw2;
            tail[2] = h1;
            *reply_length = 256;
            return h2 << 8 | h3;
        case 255:
            tail[0] = sw1;
            tail[1] = sw2;
            *reply_length = 255;
            return h1 << 8 | h2;
        default:  // 254
            tail[0] = sw1;
            *reply_length = 254;
            return sw2 << 8 | h1;
    }
}

}  // namespace

int t0_exchange(ReaderHandle* record, unsigned command_length, const uint8_t* command, int* reply_length,
                uint8_t* reply) {
    // The tail store is one exchange too: beyond 505 bytes the command cannot be carried at all.
    if (command_length > static_cast<unsigned>(reader::kMaxLongCommand)) return kSwWrongLength;
    return command_length > static_cast<unsigned>(reader::kMaxExchangeBytes)
               ? long_command(record, command_length, command, reply_length, reply)
               : short_command(record, command_length, command, reply_length, reply);
}

}  // namespace tarniv::icc

using namespace tarniv;

extern "C" {

TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0(int handle, unsigned int command_length, const unsigned char* command,
                                            int* reply_length, unsigned char* reply) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr) return kSwFailed;
    if (command == nullptr || reply_length == nullptr || reply == nullptr) return kSwFailed;  // nothing sent
    volatile int status = kSwFailed;
    platform::run_guarded([&] { status = icc::t0_exchange(record, command_length, command, reply_length, reply); });
    return status;
}

}  // extern "C"
