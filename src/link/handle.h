// SPDX-License-Identifier: MIT
// The record behind a handle, and the registry that tells open records from
// every other value an application might pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace tarniv {

enum LinkKind : uint8_t { kLinkUsb = 1, kLinkSerial = 2 };

constexpr uint8_t kDefaultNad = 0x12;
constexpr uint8_t kCardTypeUnknown = 255;

struct ReaderHandle {
    uint8_t link_kind;
    platform::Port* os_handle;
    uint8_t usb_index;      // USB only: key number 0-9
    int32_t usb_open_mode;  // USB only: the open mode given to CT_open
    uint8_t nad;
    uint8_t card_type;
    uint32_t wait_seconds;  // serial only: limit of the waiting command
    // A request went out whose reply was not taken whole (it timed out, came
    // damaged, or the call was cut short): the reader may still be sending
    // it, so the link is drained before the next request (link/settle.h).
    bool unsettled = false;
    // Set when a memory-card call ended with its link failed part-way: the
    // card may be in the middle of a command, and the next memory-card call
    // resets it first (mem/frame/call.h).
    std::atomic<bool> card_state_unknown{false};
    // Held by the Lease of the call running on the record, from the export's
    // entry to its return: the calls of several threads on one handle run one
    // after the other, each whole (every exchange of a memory-card operation,
    // of a reply completed from the reader's held bytes), and no call touches
    // a field above without it.
    platform::CallLock call_lock;
};

// A fresh record for a link just opened: node address 0x12, card type not
// known, every other field zero. nullptr when there is no memory.
ReaderHandle* new_record(LinkKind kind, platform::Port* port);

namespace registry {

// Enters an open record and returns the value given to the application: the
// record's address where that fits in 32 bits, else a token. Never 0 or -1.
// Returns -1 when the registry has no room.
int32_t add(ReaderHandle* record);

// The open record behind `value`, or nullptr for any other value (0, -1,
// closed, never opened). It holds nothing, neither the record against a close
// nor its call lock: the calls take a Lease; this is for looking on from one
// thread (the tests).
ReaderHandle* find(int32_t value);

// Takes the record out of the registry and returns it (nullptr if not open).
// From the moment it starts, no new Lease gets the record; it returns once
// the call in progress has ended (and the calls waiting behind it have seen
// the close), so the caller may free the record. It never takes the record's
// call lock itself.
ReaderHandle* remove(int32_t value);

// One call's hold on an open record: the record's call lock, so that no other
// call on the handle runs until this one has ended. While a Lease lives, the
// record stays allocated and its port open, even when another thread closes
// the handle: the close waits for the call to leave. A Lease taken after the
// close began (or on any value that is not open) holds nothing, and so does
// one whose turn comes after the close began: a call still waiting for the
// call in progress when the close comes is not run.
class Lease {
public:
    explicit Lease(int32_t value);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    ReaderHandle* record() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    ReaderHandle* record_;
};

}  // namespace registry
}  // namespace tarniv
