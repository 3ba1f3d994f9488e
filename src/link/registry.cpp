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
};

platform::SpinLock lock;
std::vector<Entry>* entries = nullptr;  // created on first open
uint32_t next_token = 0x00010000;

bool in_use(int32_t value) {
    for (const Entry& e : *entries)
        if (e.value == value) return true;
    return false;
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
        entries->push_back({value, record});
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
        if (e.value == value) return e.record;
    return nullptr;
}

ReaderHandle* remove(int32_t value) {
    if (value == 0 || value == -1) return nullptr;
    std::lock_guard<platform::SpinLock> guard(lock);
    if (entries == nullptr) return nullptr;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
        if (it->value == value) {
            ReaderHandle* record = it->record;
            entries->erase(it);
            return record;
        }
    }
    return nullptr;
}

}  // namespace tarniv::registry
