// SPDX-License-Identifier: MIT
// CT_open, CT_close, CT_version, ICC_tsi_api: the handle and the one function
// through which every command travels; and the internal reader API behind
// them (link/reader.h).
#include "link/reader.h"

#include <atomic>
#include <new>

#include "link/commands.h"
#include "link/latch.h"
#include "link/serial.h"
#include "link/status.h"
#include "link/usb.h"
#include "tarniv.h"
#include "tarniv_core.h"

namespace tarniv {

namespace {

std::atomic<core::ExchangeTrace*> trace{nullptr};

// Bit of setting 02 00 that node address 20 clears and 21 sets.
constexpr uint8_t kNadModeBit = 0x10;
constexpr uint8_t kNadModeClear = 20;
constexpr uint8_t kNadModeSet = 21;

// The longest port name CT_open takes, its terminating zero included.
constexpr size_t kMaxPortName = 4096;

}  // namespace

void core::set_exchange_trace(ExchangeTrace* t) { trace.store(t, std::memory_order_release); }

int exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
             uint8_t* reply) {
    // A call whose link already died sends nothing more (see link/latch.h).
    if (link::exchanges_stopped()) {
        *reply_length = 0;
        return kSwFailed;
    }
    core::ExchangeTrace* observer = trace.load(std::memory_order_acquire);
    const uint32_t start = observer != nullptr ? platform::tick_ms() : 0;
    const unsigned no_replies_before = link::no_reply_count();
    int status;
    switch (record->link_kind) {
        case kLinkSerial: status = serial::serial_exchange(record, command_length, command, reply_length, reply); break;
        case kLinkUsb: status = usb::usb_exchange(record, command_length, command, reply_length, reply); break;
        default: return kSwFailed;
    }
    // A microprogram reply may end in FF FF (a high data line), which is no
    // failure of the link: the observer sees its data on either link. Only an
    // exchange that brought no whole reply shows none (a failed USB exchange
    // leaves the caller's count as it was).
    if (observer != nullptr) {
        const bool replied = link::no_reply_count() == no_replies_before;
        observer->on_exchange(core::TracedExchange{record->nad, command, command_length & 0xFF, status, reply,
                                                   replied ? *reply_length : 0, platform::tick_ms() - start});
    }
    return status;
}

int guarded_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                     uint8_t* reply) {
    volatile int status = kSwFailed;
    platform::run_guarded([&] { status = exchange(record, command_length, command, reply_length, reply); });
    return status;
}

int read_setting(ReaderHandle* record, reader::SettingLocation at, uint8_t n, uint8_t* reply_length, uint8_t* reply) {
    uint8_t command[5];
    const int length = reader::setting_header(command, at, n);
    return exchange(record, length, command, reply_length, reply);
}

int write_setting(ReaderHandle* record, reader::SettingLocation at, const uint8_t* data, uint8_t n) {
    uint8_t command[reader::kMaxExchangeBytes];
    const int length = reader::setting_write(command, at, data, n);
    uint8_t reply_length = 0;
    uint8_t reply[256];
    return exchange(record, length, command, &reply_length, reply);
}

void set_node_address(ReaderHandle* record, int node_address) {
    const uint8_t value = static_cast<uint8_t>(node_address);
    switch (value) {
        case reader::kNadDefault:
        case reader::kNadAlternate: record->nad = value; return;
        case kNadModeClear:
        case kNadModeSet: break;
        default: return;  // not a node address this reader knows
    }
    // The mode bit is the reader's: read, modify and write it on 0x12, then
    // talk on 0x13 from here on.
    record->nad = reader::kNadDefault;
    uint8_t reply_length = 0;
    uint8_t reply[256];
    if (read_setting(record, reader::kSettingNadMode, 1, &reply_length, reply) == kSwOk && reply_length >= 1) {
        // A reader that reports success without the byte gets no write: we
        // would be storing a value it never gave us.
        const uint8_t mode = value == kNadModeSet ? (reply[0] | kNadModeBit) : (reply[0] & ~kNadModeBit);
        write_setting(record, reader::kSettingNadMode, &mode, 1);  // its status is not ours to judge
    }
    record->nad = reader::kNadAlternate;
}

}  // namespace tarniv

using namespace tarniv;

extern "C" {

TARNIV_API int TARNIV_STDCALL CT_open(const char* caller_name, int speed_or_mode, int parity) {
    if (caller_name == nullptr) return -1;
    // The name is the caller's memory: it is copied under the fault guard, and
    // everything after works on the copy, so an unreadable name is a failed
    // open with nothing opened. No port name is longer than a path may be.
    char port_name[kMaxPortName];
    volatile bool terminated = false;
    const bool readable = platform::run_guarded([&] {
        for (size_t i = 0; i < sizeof port_name; ++i) {
            port_name[i] = caller_name[i];
            if (port_name[i] == '\0') {
                terminated = true;
                return;
            }
        }
    });
    if (!readable || !terminated) return -1;
    if (usb::has_usb_prefix(port_name)) return usb::usb_open_key(port_name, speed_or_mode);

    platform::Port* port = serial::serial_open_port(port_name, static_cast<uint32_t>(speed_or_mode), 8,
                                                    static_cast<uint8_t>(parity), 1, 0, 10);
    if (port == nullptr) return -1;
    ReaderHandle* record = new_record(kLinkSerial, port);
    if (record == nullptr) {
        platform::port_close(port);
        return -1;
    }
    const int32_t value = registry::add(record);
    if (value == -1) {
        platform::port_close(port);
        delete record;
    }
    return value;
}

TARNIV_API int TARNIV_STDCALL CT_close(int handle) {
    // Waits for the calls still running on this handle; new ones already fail.
    ReaderHandle* record = registry::remove(handle);
    if (record == nullptr) return -1;
    volatile int result = -1;
    // The record goes whether or not the OS closed its handle; a fault anywhere
    // in here is a failed close, even after the handle itself closed well.
    const bool completed = platform::run_guarded([&] {
        result = platform::port_close(record->os_handle) ? 0 : -1;
        if (record->link_kind == kLinkUsb && record->usb_open_mode == 2)
            usb::usb_release_exclusive(record->usb_index);
        delete record;
    });
    return completed ? result : -1;
}

TARNIV_API int TARNIV_STDCALL ICC_tsi_api(int handle, int command_length, const unsigned char* command,
                                          unsigned char* reply_length, unsigned char* reply) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr) return kSwFailed;
    if (command == nullptr || reply_length == nullptr || reply == nullptr) return kSwFailed;
    return guarded_exchange(record, command_length, command, reply_length, reply);
}

TARNIV_API int TARNIV_CDECL CT_version(int handle, unsigned char* reply_length, unsigned char* reply) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr || reply_length == nullptr || reply == nullptr) return kSwFailed;
    return guarded_exchange(record, sizeof reader::kIdentify, reader::kIdentify, reply_length, reply);
}

}  // extern "C"
