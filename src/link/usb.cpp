// SPDX-License-Identifier: MIT
#include "link/usb.h"

#include <cstring>
#include <new>

#include "link/commands.h"
#include "link/latch.h"
#include "link/settle.h"
#include "link/status.h"
#include "tarniv.h"

namespace tarniv::usb {

namespace {
constexpr int kAttempts = 100;
constexpr int kReplyCapacity = 260;
// How long a key must stay silent after a failed exchange before the next
// request: ten read attempts without a message.
constexpr uint32_t kSettleQuietMs = 1000;
constexpr int32_t kModeShared = 1;
constexpr int32_t kModeExclusive = 2;

// An entry that CT_open stored lasts only as long as the process that opened
// the key: a holder killed before its CT_close must not lock the key for every
// later process. An entry whose process is gone reads as the initial 1 and is
// put back to 1.
int32_t table_entry(int key) {
    volatile int32_t* table = platform::usb_open_mode_table();
    volatile platform::TableHolder* holders = platform::usb_open_mode_holders();
    const int32_t mode = table[key];
    if (mode == kModeShared) return mode;
    const platform::TableHolder holder{holders[key].pid, holders[key].started};
    if (holder.pid == 0 || platform::process_alive(holder)) return mode;
    holders[key].pid = 0;
    table[key] = kModeShared;
    return kModeShared;
}

// `held`: the entry is this process's while it lives (CT_open). An entry
// stored by SetUsbOpenMode belongs to no process: it is the application's
// deliberate setting and lasts as the shared table does.
void set_table_entry(int key, int32_t mode, bool held) {
    volatile platform::TableHolder* holders = platform::usb_open_mode_holders();
    if (!held || mode == kModeShared) {
        holders[key].pid = 0;
    } else {
        const platform::TableHolder me = platform::this_process();
        holders[key].started = me.started;
        holders[key].pid = me.pid;
    }
    platform::usb_open_mode_table()[key] = mode;
}

}  // namespace

void usb_release_exclusive(int key) { set_table_entry(key, kModeShared, false); }
int32_t usb_table_entry(int key) { return table_entry(key); }
void usb_set_table_entry(int key, int32_t mode) { set_table_entry(key, mode, false); }

bool has_usb_prefix(const char* port_name) {
    for (int i = 0; i < 3; ++i) {
        char c = port_name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "usb"[i]) return false;
    }
    return true;
}

int usb_key_number(const char* port_name) {
    if (port_name == nullptr || !has_usb_prefix(port_name)) return -1;
    const char digit = port_name[3];
    return digit >= '0' && digit <= '9' ? digit - '0' : -1;
}

platform::Port* usb_open_device(int key, int32_t open_mode) {
    return platform::key_open(key, open_mode == kModeShared);
}

int32_t usb_open_key(const char* port_name, int32_t open_mode) {
    const int key = usb_key_number(port_name);
    if (key < 0) return -1;
    if (table_entry(key) == kModeExclusive) return -1;
    platform::Port* port = usb_open_device(key, open_mode);
    if (port == nullptr) return -1;
    ReaderHandle* record = new_record(kLinkUsb, port);
    if (record == nullptr) {
        platform::port_close(port);
        return -1;
    }

    uint8_t reply_length = 0, reply[256];
    if (usb_exchange(record, sizeof reader::kIdentify, reader::kIdentify, &reply_length, reply) != kSwOk) {
        platform::port_close(port);
        delete record;
        return -1;
    }
    record->usb_open_mode = open_mode;
    record->usb_index = static_cast<uint8_t>(key);
    const int32_t value = registry::add(record);
    if (value == -1) {
        platform::port_close(port);
        delete record;
        return -1;
    }
    set_table_entry(key, open_mode, true);
    return value;
}

int usb_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                 uint8_t* reply) {
    const uint8_t len = static_cast<uint8_t>(command_length);
    uint8_t request[3 + 255];
    request[0] = record->nad;
    request[1] = 0x00;
    request[2] = len;
    std::memcpy(request + 3, command, len);

    for (int repeats = 0;; ++repeats) {
        // A reply given up on may still be on its way: wait for the key to
        // fall quiet. What is already waiting unread belongs to an earlier
        // request as well.
        if (!link::settle(record, kSettleQuietMs)) {
            link::note_no_reply();
            return kSwFailed;
        }
        platform::key_discard_input(record->os_handle);
        record->unsettled = true;
        bool written = false;
        for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
            size_t n = 0;
            written = platform::port_write(record->os_handle, request, 3u + len, &n) && n > 0;
        }
        if (!written) {
            link::note_no_reply();
            return kSwFailed;
        }

        uint8_t message[kReplyCapacity];
        size_t n = 0;
        bool read = false;
        for (int attempt = 0; attempt < kAttempts && !read; ++attempt)
            read = platform::port_read(record->os_handle, message, sizeof message, &n) && n > 0;
        // NAD PCB LEN, then LEN bytes: the data and the status word. A message
        // is taken only when its length byte and what arrived agree: a short
        // one was cut off, a long one carries the start of another reply.
        if (!read || n < 5 || n != 3u + message[2]) {
            link::note_no_reply();
            return kSwFailed;
        }
        record->unsettled = false;

        const size_t data = n - 5;
        *reply_length = static_cast<uint8_t>(data);
        std::memcpy(reply, message + 3, data);
        const int status = message[n - 2] << 8 | message[n - 1];
        if (status != kSwNoAnswer || repeats == 3) return status;
    }
}

}  // namespace tarniv::usb

using namespace tarniv;

extern "C" {

TARNIV_API int TARNIV_STDCALL IsKeyInsert(const char* port_name) {
    const int key = usb::usb_key_number(port_name);
    if (key < 0) return 0;
    platform::Port* port = platform::key_open(key, true);
    if (port == nullptr) return 0;
    platform::port_close(port);
    return 1;
}

TARNIV_API int TARNIV_STDCALL GetUsbOpenMode(int key_number) {
    const int key = key_number & 0xFF;
    return usb::usb_table_key_reachable(key) ? usb::usb_table_entry(key) : 0;
}

TARNIV_API void TARNIV_STDCALL SetUsbOpenMode(int key_number, int mode) {
    const int key = key_number & 0xFF;
    if (usb::usb_table_key_reachable(key)) usb::usb_set_table_entry(key, mode);
}

}  // extern "C"
