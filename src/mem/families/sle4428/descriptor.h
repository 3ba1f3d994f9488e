// SPDX-License-Identifier: MIT
// The SLE4428 kind's facts (type 9), for the registry (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::sle4428 {

inline constexpr int kMemoryBytes = 1024;
inline constexpr int kCodeAddress = 0x3FE;  // the 2-byte security code, the last two bytes
inline constexpr int kCodeBytes = 2;

inline constexpr uint16_t kHeaders[] = {0x9223, 0x03FC};

inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_SLE4428,
     .name = "SLE4428 kind (1 KiB, protection bits, 2-byte code)",
     .headers = kHeaders,
     .reset = family::Reset::kCommon,
     .limits = {.bytes = kMemoryBytes},
     .code_key = TARNIV_KEY_SLE4428,
     .change_verifies_first = true,
     .verify_refused = kSwBadParameter,
     .change_refused = kSwBadParameter,
     .model = "sle4428",
     .model_summary = "SLE4428 kind: 1024 bytes with protection bits, 2-byte code",
     .sample = "tools/samples/sle4428.txt"},
};

inline constexpr family::KeyRow kKeys[] = {
    {TARNIV_TYPE_SLE4428, TARNIV_TYPE_SLE4428, 0xFF, TARNIV_KEY_SLE4428, "the 2-byte security code", family::kNoAddress,
     kCodeBytes},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwBlocked, "kSwBlocked", "the error counter has no attempt left"},
    {kSwAttemptsBase, "kSwAttemptsBase", "+ the attempts left after a wrong code"},
    {kSwWriteFailed, "kSwWriteFailed", "a byte did not read back as written"},
};

// Command controls (the low six bits of the first command byte; the address's
// two high bits stand above them).
inline constexpr uint8_t kCompareControls[] = {0x0D};
inline constexpr uint8_t kWriteControls[] = {0x31, 0x32, 0x33};  // with or without erase, with or without protection

inline constexpr family::Descriptor kDescriptor = {
    .family = "sle4428",
    .summary = "1024 bytes with protection bits; the last three hold the counter and the 2-byte code",
    .types = kTypes,
    .keys = kKeys,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kAddressedCode,
             .why = "the code is compared by its own command and kept in the last two bytes of the memory, "
                    "where writes put it and reads clock it out",
             .command_mask = 0x3F,
             .compare_commands = kCompareControls,
             .command_entry_line = 3,  // the reset line, raised for every command
             .write_controls = kWriteControls,
             .read_control = 0x0E,
             .read_pairs_control = 0x0C,
             .code_address = kCodeAddress},
};

}  // namespace tarniv::mem::sle4428
