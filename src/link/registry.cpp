// SPDX-License-Identifier: MIT
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "link/handle.h"

namespace tarniv {

ReaderHandle* new_record(LinkKind kind, platform::Port* port) {
    auto* record = new (std::nothrow) ReaderHandle{};
    if (record == nullptr) return nullptr;
    record->link_kind = kind;
    record->os_handle = port;
    record->nad = kDefaultNad;
    record->card_type = kCardTypeUnknown;
    return record;
}

}  // namespace tarniv

namespace tarniv::registry {

namespace {

struct Entry {
    int32_t value;
    ReaderHandle* record;
    int users = 0;         // Leases alive on the record
    bool closing = false;  // CT_close has begun: no new Lease, find() no longer sees it
};

platform::SpinLock lock;
std::vector<Entry>* entries = nullptr;  // created on first open
uint32_t next_token = 0x00010000;

bool in_use(int32_t value) {
    for (const Entry& e : *entries)
        if (e.value == value) return true;
    return false;
}

// The entry of `value` (closing or not), under the lock.
Entry* entry_of(int32_t value) {
    if (entries == nullptr) return nullptr;
    for (Entry& e : *entries)
        if (e.value == value) return &e;
    return nullptr;
}

}  // namespace

int32_t add(ReaderHandle* record) {
    std::lock_guard<platform::SpinLock> guard(lock);
    if (entries == nullptr) entries = new (std::nothrow) std::vector<Entry>();
    if (entries == nullptr) return -1;
    int32_t value;
    if constexpr (sizeof(void*) == 4) {
        // 32-bit Windows: the handle is the record's address, as callers expect.
        value = static_cast<int32_t>(reinterpret_cast<uintptr_t>(record));
    } else {
        // Addresses do not fit: hand out tokens, never reusing a live one.
        do {
            value = static_cast<int32_t>(next_token);
            next_token = next_token >= 0x7FFFFFF0u ? 0x00010000u : next_token + 1;
        } while (in_use(value));
    }
    try {
        entries->push_back({value, record, 0, false});
    } catch (...) {
        return -1;
    }
    return value;
}

ReaderHandle* find(int32_t value) {
    if (value == 0 || value == -1) return nullptr;
    std::lock_guard<platform::SpinLock> guard(lock);
    if (entries == nullptr) return nullptr;
    for (const Entry& e : *entries)
        if (e.value == value && !e.closing) return e.record;
    return nullptr;
}

ReaderHandle* remove(int32_t value) {
    if (value == 0 || value == -1) return nullptr;
    {
        std::lock_guard<platform::SpinLock> guard(lock);
        Entry* e = entry_of(value);
        if (e == nullptr || e->closing) return nullptr;  // not open, or another close has it
        e->closing = true;
    }
    // Calls that entered before the close finish on a record that is still
    // whole; they are bounded by the link's time-outs.
    for (;;) {
        {
            std::lock_guard<platform::SpinLock> guard(lock);
            for (auto it = entries->begin(); it != entries->end(); ++it) {
                if (it->value == value && it->closing && it->users == 0) {
                    ReaderHandle* record = it->record;
                    entries->erase(it);
                    return record;
                }
            }
        }
        platform::sleep_ms(1);
    }
}

namespace {

// Ends a hold on an entry taken by a Lease; the close may then free the record.
void release(ReaderHandle* record) {
    std::lock_guard<platform::SpinLock> guard(lock);
    for (Entry& e : *entries)
        if (e.record == record) {
            --e.users;
            return;
        }
}

}  // namespace

Lease::Lease(int32_t value) : record_(nullptr) {
    if (value == 0 || value == -1) return;
    ReaderHandle* record;
    {
        std::lock_guard<platform::SpinLock> guard(lock);
        Entry* e = entry_of(value);
        if (e == nullptr || e->closing) return;
        ++e->users;  // from here the record outlives any close
        record = e->record;
    }
    // The registry is never locked while this waits: other handles, the
    // close and other Leases go on meanwhile.
    record->call_lock.lock();
    bool closing;
    {
        std::lock_guard<platform::SpinLock> guard(lock);
        closing = entry_of(value)->closing;  // still there: this Lease counts among its users
    }
    if (!closing) {
        record_ = record;
        return;
    }
    record->call_lock.unlock();
    release(record);
}

Lease::~Lease() {
    if (record_ == nullptr) return;
    record_->call_lock.unlock();
    release(record_);
}

}  // namespace tarniv::registry
