// SPDX-License-Identifier: MIT
// The 416-bit protected memory card's facts (type 11), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::type11 {

// Card geometry.
inline constexpr int kBytes = 52;
inline constexpr int kBits = 8 * kBytes;
inline constexpr int kCodeBit = 64;  // the secret code, 2 bytes
inline constexpr int kCodeBytes = 2;
inline constexpr int kEraseKeyByte = 40;  // the erase key, 4 bytes
inline constexpr int kEraseKeyBytes = 4;
// The card's header values (first reply byte << 8 | second).
inline constexpr uint16_t kHeaders[] = {0x010C, 0x0D00, 0x80FF, 0x8124, 0xEBF5, 0xED05, 0xEDED};

inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_416BIT,
     .name = "416-bit protected memory card",
     .headers = kHeaders,
     .reset = family::Reset::kCommon,
     .limits = {.bytes = kBytes, .bits = kBits},
     .code_key = TARNIV_KEY_416BIT_CODE,
     // Type 11 with a key code other than its code and its erase key: refused
     // like the neighbouring types that name codes by number (9, 10, 21), as a
     // parameter the card type does not accept.
     .verify_refused = kSwBadParameter,
     .change_refused = kSwBadParameter,
     .model = "type11",
     .model_summary = "416-bit protected card: 2-byte code, 4 attempts, erase key and counter",
     .sample = "tools/samples/type11.txt"},
};

inline constexpr family::KeyRow kKeys[] = {
    {TARNIV_TYPE_416BIT, TARNIV_TYPE_416BIT, 0xFF, TARNIV_KEY_416BIT_CODE, "the 2-byte secret code at bit 64",
     family::kNoAddress, 0},
    {TARNIV_TYPE_416BIT, TARNIV_TYPE_416BIT, 0xFF, TARNIV_KEY_416BIT_ERASE, "the 4-byte erase key at byte 40",
     kEraseKeyByte, 0},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwBlocked, "kSwBlocked", "no attempt left on the code's counter"},
    {kSwAttemptsBase, "kSwAttemptsBase", "+ the attempts (or erase-counter ones) left after a wrong code"},
    {kSwWriteFailed, "kSwWriteFailed", "a bit or byte did not read back as written"},
    {kSwNoAnswer, "kSwNoAnswer", "the card does not show one of the type's header values"},
};

inline constexpr family::BitRange kSecretBits[] = {
    {kCodeBit, kCodeBit + 8 * kCodeBytes},
    {8 * kEraseKeyByte, 8 * (kEraseKeyByte + kEraseKeyBytes)},
};
// Reset, the 16 header bits, reset: the program every operation starts with.
inline constexpr uint8_t kHeaderProgram[] = {0x80, 0xFF, 0x00, 0x00, 0x14, 0x04, 0x05, 0x62, 0x40,
                                             0x53, 0x81, 0x43, 0x7A, 0x03, 0x02, 0x50, 0x40, 0x02,
                                             0x03, 0x40, 0x53, 0x43, 0x78, 0x01, 0x02};

inline constexpr family::Descriptor kDescriptor = {
    .family = "type11",
    .summary = "52 bytes behind an address counter; a 2-byte code and a 4-byte erase key with their counters",
    .types = kTypes,
    .keys = kKeys,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kPulsedCounter,
             .why = "the code and erase key are given by SENDs with the clock high, and programs that write "
                    "or read their bits spell them in their shape and samples",
             .secret_bits = kSecretBits,
             .counter_bits = kBits,
             .header_program = kHeaderProgram},
};

}  // namespace tarniv::mem::type11
