// SPDX-License-Identifier: MIT
// How the memory-card types meet PC/SC: the storage-card commands (class FF)
// that the reader driver (pcsc/) answers for them, the card-type codes that
// memory-card readers commonly take in their select command, and the bus
// kind of the storage-card answer to reset. The facts sit here, beside the
// descriptors they extend, and are held to them at compile time: a type the
// registry gains is refused here until its row is written.
//
// Header-only and constexpr like the registry; nothing of it is read by the
// library itself.
#pragma once

#include <cstdint>

#include "registry.h"

namespace tarniv::mem::storage {

// The operations a storage-card command can reach, one bit each.
enum Op : uint16_t {
    kReadBytes = 1u << 0,       // READ BINARY (MEM_read_bin)
    kWriteBytes = 1u << 1,      // UPDATE BINARY (MEM_write_bin)
    kProtection = 1u << 2,      // read protection, protected write (MEM_read_bin_p, MEM_write_bin_p)
    kErrorCounter = 1u << 3,    // read error counter
    kVerify = 1u << 4,          // VERIFY (MEM_verify)
    kChangeCode = 1u << 5,      // CHANGE CODE (MEM_change_pin)
    kBits = 1u << 6,            // bit read, write, erase (MEM_read_bit, MEM_write_bit, MEM_erase_bit)
    kAuthenticate = 1u << 7,    // AT88SC1608 authentication (MEM_AT1608_Auth)
    kFuseByte = 1u << 8,        // the fuse byte in GET DATA
};

// The standard byte SS of the storage-card answer to reset: the card's bus.
enum Bus : uint8_t {
    kBusUnknown = 0x00,       // no information given
    kBusI2c = 0x0D,           // two-wire bus, one address byte
    kBusI2cExtended = 0x0E,   // two-wire bus, two address bytes
    kBus2Wire = 0x0F,         // two-wire protocol (command, address, data)
    kBus3Wire = 0x10,         // three-wire protocol
};

struct TypeRow {
    uint8_t type;      // TARNIV_TYPE_...
    uint16_t ops;      // Op bits
    uint8_t bus;       // Bus
    int usual_key;     // the key code VERIFY P2 = 00 presents (-1: the type has no code)
};

inline constexpr uint16_t kCodes = kVerify | kChangeCode;
inline constexpr uint16_t kAt88 = kReadBytes | kWriteBytes | kCodes | kBits;

inline constexpr TypeRow kTypes[] = {
    {TARNIV_TYPE_24C16, kReadBytes | kWriteBytes, kBusI2c, -1},
    {TARNIV_TYPE_SLE4428, kReadBytes | kWriteBytes | kProtection | kErrorCounter | kCodes, kBus3Wire,
     TARNIV_KEY_SLE4428},
    {TARNIV_TYPE_SLE4442, kReadBytes | kWriteBytes | kProtection | kErrorCounter | kCodes, kBus2Wire,
     TARNIV_KEY_SLE4442},
    {TARNIV_TYPE_416BIT, kReadBytes | kWriteBytes | kCodes | kBits, kBusUnknown, TARNIV_KEY_416BIT_CODE},
    {TARNIV_TYPE_128BIT, kReadBytes | kBits, kBusUnknown, -1},
    {TARNIV_TYPE_128BIT_B, kReadBytes | kBits, kBusUnknown, -1},
    {TARNIV_TYPE_AT88_14, kAt88, kBusUnknown, TARNIV_KEY_AT88_CODE},
    {TARNIV_TYPE_AT88_1568, kAt88, kBusUnknown, TARNIV_KEY_AT88_CODE},
    {TARNIV_TYPE_AT88_16, kAt88, kBusUnknown, TARNIV_KEY_AT88_CODE},
    {TARNIV_TYPE_AT88_17, kCodes | kBits, kBusUnknown, TARNIV_KEY_AT88_CODE},
    {TARNIV_TYPE_AT88_16384, kAt88, kBusUnknown, TARNIV_KEY_AT88_CODE},
    {TARNIV_TYPE_24C64, kReadBytes | kWriteBytes, kBusI2cExtended, -1},
    {TARNIV_TYPE_DATAFLASH, kReadBytes | kWriteBytes, kBusUnknown, -1},
    // The secure code (write password 7) is the AT88SC1608 kind's usual one.
    {TARNIV_TYPE_AT1608, kReadBytes | kWriteBytes | kVerify | kAuthenticate | kFuseByte, kBusI2c,
     TARNIV_KEY_AT1608_PASSWORD(7)},
};

constexpr const TypeRow* row(uint8_t type) {
    for (const TypeRow& r : kTypes)
        if (r.type == type) return &r;
    return nullptr;
}

// The select command's card-type codes (FF A4 00 00 01 TT).
struct SelectCode {
    uint8_t code;
    uint8_t type;  // the TARNIV type it selects
    const char* what;
};
inline constexpr SelectCode kSelectCodes[] = {
    {0x01, TARNIV_TYPE_24C16, "two-wire EEPROM up to 16 kbit"},
    {0x02, TARNIV_TYPE_24C64, "two-wire EEPROM of 32 kbit and more"},
    {0x04, TARNIV_TYPE_AT1608, "AT88SC1608 kind"},
    {0x05, TARNIV_TYPE_SLE4428, "SLE4428 kind"},
    {0x06, TARNIV_TYPE_SLE4442, "SLE4442 kind"},
    // The AT88 types take their geometry from the card's header; a detected
    // 16384-bit card keeps its type.
    {0x09, TARNIV_TYPE_AT88_1568, "AT88 protected memory"},
};

constexpr const SelectCode* select_code(uint8_t code) {
    for (const SelectCode& s : kSelectCodes)
        if (s.code == code) return &s;
    return nullptr;
}

// ---- held to the descriptors ----

namespace check {

// One row per registered type, none for a type the registry lacks.
constexpr bool rows_match_registry() {
    bool ok = family::type_count() == sizeof kTypes / sizeof kTypes[0];
    for (const TypeRow& r : kTypes) ok = ok && family::type_info(r.type) != nullptr;
    for (const TypeRow& r : kTypes) {
        int seen = 0;
        for (const TypeRow& s : kTypes) seen += s.type == r.type;
        ok = ok && seen == 1;
    }
    return ok;
}

// Bytes are offered where the descriptor gives the type a byte space, bits
// where it gives a bit space, a code change where it names the code key, a
// verification where a key row serves the type.
constexpr bool ops_match_descriptors() {
    bool ok = true;
    for (const TypeRow& r : kTypes) {
        const family::TypeInfo* t = family::type_info(r.type);
        const family::Descriptor* d = family::family_of(r.type);
        ok = ok && ((r.ops & kReadBytes) != 0) == (t->limits.bytes > 0);
        ok = ok && ((r.ops & kBits) != 0) == (t->limits.bits > 0);
        ok = ok && ((r.ops & kChangeCode) != 0) == (t->code_key >= 0);
        bool keyed = false;
        for (const family::KeyRow& k : d->keys) keyed = keyed || (r.type >= k.first_type && r.type <= k.last_type);
        ok = ok && ((r.ops & kVerify) != 0) == keyed;
        ok = ok && (r.usual_key >= 0) == keyed;
        if (t->code_key >= 0) ok = ok && r.usual_key == t->code_key;
        ok = ok && ((r.ops & kWriteBytes) == 0 || (r.ops & kReadBytes) != 0);
    }
    return ok;
}

constexpr bool select_codes_registered() {
    for (const SelectCode& s : kSelectCodes)
        if (row(s.type) == nullptr) return false;
    return true;
}

}  // namespace check

static_assert(check::rows_match_registry(), "a registered type without its storage-card row, or a row twice");
static_assert(check::ops_match_descriptors(), "a storage-card row disagrees with its type's descriptor");
static_assert(check::select_codes_registered(), "a select code names a type the registry lacks");

}  // namespace tarniv::mem::storage
