#include "link/usb.h"

#include <cstring>
#include <new>

#include "link/commands.h"
#include "link/status.h"
#include "tarniv.h"

namespace tarniv::usb {

namespace {
constexpr int kAttempts = 100;
constexpr int kReplyCapacity = 260;
constexpr int32_t kModeShared = 1;
constexpr int32_t kModeExclusive = 2;
}  // namespace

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
    volatile int32_t* table = platform::usb_open_mode_table();
    if (table[key] == kModeExclusive) return -1;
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
    table[key] = open_mode;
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
        bool written = false;
        for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
            size_t n = 0;
            written = platform::port_write(record->os_handle, request, 3u + len, &n) && n > 0;
        }
        if (!written) return kSwFailed;

        uint8_t message[kReplyCapacity];
        size_t n = 0;
        bool read = false;
        for (int attempt = 0; attempt < kAttempts && !read; ++attempt)
            read = platform::port_read(record->os_handle, message, sizeof message, &n) && n > 0;
        if (!read || n < 5) return kSwFailed;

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
    return usb::usb_table_key_reachable(key) ? platform::usb_open_mode_table()[key] : 0;
}

TARNIV_API void TARNIV_STDCALL SetUsbOpenMode(int key_number, int mode) {
    const int key = key_number & 0xFF;
    if (usb::usb_table_key_reachable(key)) platform::usb_open_mode_table()[key] = mode;
}

}  // extern "C"
