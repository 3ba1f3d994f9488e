// SPDX-License-Identifier: MIT
// The AT88 protected memory cards' facts (types 14 to 18), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::at88 {

// The card tells its own geometry by its header: 1568 bits in 16-bit words,
// or 16384 bits in bytes.
inline constexpr uint16_t kHeaderWords = 0xF0F0;
inline constexpr uint16_t kHeadersBytes[] = {0x8C5C, 0x96AC, 0xAAAA, 0xB8C5, 0xE8D5, 0xED45, 0xFEAA};
inline constexpr uint16_t kHeadersWords[] = {kHeaderWords};
inline constexpr int kBitsWords = 1568, kBytesWords = 196;
inline constexpr int kBitsBytes = 16384, kBytesBytes = 2048;

// Bit addresses.
inline constexpr int kCodeAddress = 80;  // the security code; its attempt bits follow
inline constexpr int kCodeBytes = 2;
inline constexpr int kAttemptBits = 8;
inline constexpr int kEraseKey1Address = 176;   // 6 bytes, types 14 to 17
inline constexpr int kEraseKey2Address = 1248;  // 4 bytes, types 14 to 17; the erase counter follows

// The attempt bit did not take its 0.
inline constexpr int kSwAttemptNotSpent = 0x6300;

inline constexpr family::Limits kLimitsWords = {.bytes = kBytesWords, .bits = kBitsWords};
inline constexpr family::Limits kLimitsBytes = {.bytes = kBytesBytes, .bits = kBitsBytes};

// Every type verifies through the key table and changes its code itself.
inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_AT88_14,
     .name = "AT88 protected memory card (forced variant)",
     .detect = family::Detect::kForced,
     .limits = kLimitsWords,
     .code_key = TARNIV_KEY_AT88_CODE,
     .change_refused = kSwBadParameter},
    {.code = TARNIV_TYPE_AT88_1568,
     .name = "AT88 protected memory card, 1568 bits",
     .headers = kHeadersWords,
     .limits = kLimitsWords,
     .code_key = TARNIV_KEY_AT88_CODE,
     .change_refused = kSwBadParameter,
     .model = "at88-1568",
     .model_summary = "AT88 protected card: 1568 bits in 16-bit words, 2-byte code, erase keys",
     .sample = "tools/samples/at88-1568.txt"},
    {.code = TARNIV_TYPE_AT88_16,
     .name = "AT88 protected memory card (forced variant)",
     .detect = family::Detect::kForced,
     .limits = kLimitsWords,
     .code_key = TARNIV_KEY_AT88_CODE,
     .change_refused = kSwBadParameter},
    {.code = TARNIV_TYPE_AT88_17,
     .name = "AT88 protected memory card (forced variant without byte access)",
     .detect = family::Detect::kForced,
     .limits = {.bits = kBitsWords},
     .code_key = TARNIV_KEY_AT88_CODE,
     .change_refused = kSwBadParameter},
    {.code = TARNIV_TYPE_AT88_16384,
     .name = "AT88 protected memory card, 16384 bits",
     .headers = kHeadersBytes,
     .limits = kLimitsBytes,
     .code_key = TARNIV_KEY_AT88_CODE,
     .change_refused = kSwBadParameter,
     .model = "at88-16384",
     .model_summary = "AT88 protected card: 16384 bits in bytes, 2-byte code, eight zone codes",
     .sample = "tools/samples/at88-16384.txt"},
};

inline constexpr family::KeyRow kKeys[] = {
    // types 14 to 17: the code at bit 80, the erase keys at bits 176 and 1248
    {TARNIV_TYPE_AT88_14, TARNIV_TYPE_AT88_17, 0xFF, TARNIV_KEY_AT88_CODE, "the 2-byte security code", kCodeAddress, 0},
    {TARNIV_TYPE_AT88_14, TARNIV_TYPE_AT88_17, 0xFF, TARNIV_KEY_AT88_ERASE6, "erase key 1 (6 bytes)", kEraseKey1Address,
     6},
    {TARNIV_TYPE_AT88_14, TARNIV_TYPE_AT88_17, 0xFF, TARNIV_KEY_AT88_ERASE4, "erase key 2 (4 bytes)", kEraseKey2Address,
     4},
    {TARNIV_TYPE_AT88_14, TARNIV_TYPE_AT88_17, 0xFF, TARNIV_KEY_AT88_ERASE4_COUNTED,
     "erase key 2, one erase-counter bit spent", kEraseKey2Address, 0},
    // type 18: nine codes 0x02 + 0x10 k, k = 0..8
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_CODE, "the security code", kCodeAddress, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(1), "zone code 1", 168, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(2), "zone code 2", 192, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(3), "zone code 3", 4312, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(4), "zone code 4", 4336, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(5), "zone code 5", 8456, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(6), "zone code 6", 8480, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(7), "zone code 7", 12600, 0},
    {TARNIV_TYPE_AT88_16384, TARNIV_TYPE_AT88_16384, 0xFF, TARNIV_KEY_AT88_ZONE(8), "zone code 8", 12624, 0},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwAttemptNotSpent, "kSwAttemptNotSpent", "the attempt bit did not take its 0"},
    {kSwBlocked, "kSwBlocked", "no attempt bit left (and always after the counted erase key)"},
    {kSwAttemptsBase, "kSwAttemptsBase", "+ the attempt bits left after a wrong code"},
    {kSwWriteFailed, "kSwWriteFailed", "a word, byte or bit did not read back as written"},
};

// The codes and keys of both geometries: the security code and its attempt
// bits, the erase keys of the small card, the zone codes of the large one.
inline constexpr family::BitRange kSecretBits[] = {
    {80, 96},     {168, 224},   {1248, 1280},   {4312, 4328},   {4336, 4352},
    {8456, 8472}, {8480, 8496}, {12600, 12616}, {12624, 12640},
};

// Every code and key the key table names lies in a secret range.
constexpr bool keys_masked() {
    for (const family::KeyRow& k : kKeys) {
        bool inside = false;
        for (const family::BitRange& r : kSecretBits) inside = inside || r.holds(k.address);
        if (!inside) return false;
    }
    return true;
}
static_assert(keys_masked(), "an AT88 code or key outside the trace's secret bits");

inline constexpr family::Descriptor kDescriptor = {
    .family = "at88",
    .summary = "bit-addressed cards behind an address counter, a 2-byte code, erase keys or zone codes",
    .types = kTypes,
    .keys = kKeys,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kFuseLineCounter,
             .why = "codes and keys are presented by their own programs and live in the card's one memory, "
                    "where reads and writes reach them by the address counter",
             .secret_bits = kSecretBits},
};

}  // namespace tarniv::mem::at88
