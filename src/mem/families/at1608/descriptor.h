// SPDX-License-Identifier: MIT
// The AT88SC1608 kind's facts (type 21), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::at1608 {

inline constexpr int kZoneBytes = 256;
inline constexpr int kUserZones = 8;
inline constexpr int kUserBytes = kZoneBytes * kUserZones;  // 0x800
inline constexpr int kConfigBytes = 128;
inline constexpr int kLinearBytes = kUserBytes + kConfigBytes;  // 0x880
inline constexpr int kPasswordBytes = 3;

// Statuses of this family beside the common ones.
inline constexpr int kSwReadFailed = 0x6281;             // a read of the first zone of a request failed
inline constexpr int kSwLastPageRefused = 0x6500;        // the last partial page was not acknowledged
inline constexpr int kSwAuthCryptogramDiffers = 0x9001;  // accepted, but the new cryptogram reads back different

inline constexpr uint16_t kHeaders[] = {0x2CAA};

inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_AT1608,
     .name = "AT88SC1608 secure memory card",
     .headers = kHeaders,
     .reset = family::Reset::kOwn,
     .limits = {.bytes = kLinearBytes},
     .verify_refused = kSwBadParameter,
     .model = "at1608",
     .model_summary = "AT88SC1608 kind: 8 x 256-byte zones, passwords, fuses, authentication",
     .sample = "tools/samples/at1608.txt"},
};

inline constexpr family::KeyRow kKeys[] = {
    // any 3-byte password; the high nibble numbers it
    {TARNIV_TYPE_AT1608, TARNIV_TYPE_AT1608, 0x0F, TARNIV_KEY_AT1608_PASSWORD(0), "password n (key code n << 4 | 3)",
     family::kNoAddress, kPasswordBytes},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwReadFailed, "kSwReadFailed", "a read of the first zone of a request failed"},
    {kSwLastPageRefused, "kSwLastPageRefused", "the last partial page was not acknowledged"},
    {kSwAuthCryptogramDiffers, "kSwAuthCryptogramDiffers", "accepted, but the new cryptogram reads back different"},
    {kSwWriteFailed, "kSwWriteFailed", "a page did not read back as written"},
    {kSwAttemptsBase, "kSwAttemptsBase", "+ the attempts left on a password's counter"},
};

// Configuration bytes that are secrets: the secret seed and the password sets.
inline constexpr family::BitRange kSecretConfig[] = {{0x30, 0x38}, {0x40, 0x80}};

inline constexpr family::Descriptor kDescriptor = {
    .family = "at1608",
    .summary = "eight 256-byte user zones, a configuration zone, sixteen passwords, fuses, authentication",
    .types = kTypes,
    .keys = kKeys,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kReversedCommands,
             .why = "passwords, the secret seed and the authentication response travel in their commands; "
                    "configuration reads below the fuse byte clock out counters and secrets",
             .password_command = 0xB3,
             .write_config_command = 0xB4,
             .read_config_command = 0xB5,
             .auth_response_command = 0xB7,
             .secret_config = kSecretConfig,
             .readable_config_end = 0x80},
};

}  // namespace tarniv::mem::at1608
