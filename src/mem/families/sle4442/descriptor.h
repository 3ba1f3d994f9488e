// SPDX-License-Identifier: MIT
// The SLE4442 kind's facts (type 10), for the registry (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::sle4442 {

// Byte addresses run from 0 to 255, so an address fits the single address byte of a card command.
inline constexpr int kMainBytes = 256;
inline constexpr int kCodeBytes = 3;

// First answer byte 0xA2, second 0x13; the registry refuses to compile if another type lists the
// same header.
inline constexpr uint16_t kHeaders[] = {0xA213};

// The code key must match a row of kKeys, and model and summary must be both set or both empty, or
// the registry's assertions fail.
inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_SLE4442,
     .name = "SLE4442 kind (256 bytes, 32 protection bits, 3-byte code)",
     .headers = kHeaders,
     .reset = family::Reset::kCommon,
     .limits = {.bytes = kMainBytes},
     .code_key = TARNIV_KEY_SLE4442,
     .change_verifies_first = true,
     .verify_refused = kSwBadParameter,
     .change_refused = kSwBadParameter,
     .model = "sle4442",
     .model_summary = "SLE4442 kind: 256 bytes, 32 protection bits, 3-byte code",
     .sample = "tools/samples/sle4442.txt"},
};

// Mask 0xFF compares the whole key code, so only TARNIV_KEY_SLE4442 itself matches.
inline constexpr family::KeyRow kKeys[] = {
    {TARNIV_TYPE_SLE4442, TARNIV_TYPE_SLE4442, 0xFF, TARNIV_KEY_SLE4442, "the 3-byte security code", family::kNoAddress,
     kCodeBytes},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwBlocked, "kSwBlocked", "the error counter has no attempt left"},
    {kSwAttemptsBase, "kSwAttemptsBase", "+ the attempts left after a wrong code"},
    {kSwWriteFailed, "kSwWriteFailed", "a byte did not read back as written"},
};

// The rule's command mask stays 0xFF, so the whole first byte must match: 0x39 hides its data,
// while 0x38, the main memory update, stays readable.
inline constexpr uint8_t kCompareCommands[] = {
    0x33,  // compare one code byte
    0x39,  // update security memory: carries the code bytes
};

inline constexpr family::Descriptor kDescriptor = {
    .family = "sle4442",
    .summary = "256 bytes, 32 of them protectable, a 3-byte code behind three attempts",
    .types = kTypes,
    .keys = kKeys,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kCommandCompare,
             .why = "the code travels in the compare and security-update commands and comes back from the "
                    "security memory read",
             .compare_commands = kCompareCommands,
             .secret_reply_command = 0x31},  // read security memory: clocks the code out
};

}  // namespace tarniv::mem::sle4442
