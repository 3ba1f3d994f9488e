// SPDX-License-Identifier: MIT
// The two-wire serial EEPROM cards' facts (types 19 and 8), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::eeprom {

inline constexpr int kBytes19 = 0x2000;
inline constexpr int kBytes8 = 0x800;

// Statuses of this family besides the common ones.
inline constexpr int kSwNotAddressed = 0x6200;   // type 19: the read address phase not acknowledged
inline constexpr int kSwWriteLength19 = 0x6A84;  // type 19: write length 0 or beyond the card
inline constexpr int kSwReadCut8 = 0x6281;       // type 8: a read data exchange of the wrong length

// Type 19 first: the virtual reader lists its models in this order. Detection
// probes by rank, type 8's device byte first.
inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_24C64,
     .name = "two-wire serial EEPROM, 24C64 kind (8 KiB, two address bytes)",
     .detect = family::Detect::kBusProbe,
     .probe_device = 0xA0,
     .probe_rank = 1,
     .reset = family::Reset::kOwn,
     .limits = {.bytes = kBytes19},
     .model = "24c64",
     .model_summary = "two-wire EEPROM, 24C64 kind: 8192 bytes, two address bytes",
     .sample = "tools/samples/24c64.txt"},
    {.code = TARNIV_TYPE_24C16,
     .name = "two-wire serial EEPROM, 24C16 kind (2 KiB, one address byte)",
     .detect = family::Detect::kBusProbe,
     .probe_device = 0xA2,
     .probe_rank = 0,
     .reset = family::Reset::kOwn,
     .limits = {.bytes = kBytes8},
     .model = "24c16",
     .model_summary = "two-wire EEPROM, 24C16 kind: 2048 bytes in eight blocks",
     .sample = "tools/samples/24c16.txt"},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwNotAddressed, "kSwNotAddressed", "type 19: the read address phase was not acknowledged"},
    {kSwWriteLength19, "kSwWriteLength19", "type 19: write length 0 or beyond the card"},
    {kSwReadCut8, "kSwReadCut8", "type 8: a read data exchange of the wrong length"},
    {kSwWriteFailed, "kSwWriteFailed", "a written piece did not read back"},
};

inline constexpr family::Descriptor kDescriptor = {
    .family = "eeprom",
    .summary = "two-wire serial EEPROMs of 8 KiB (type 19) and 2 KiB (type 8), no protection, no codes",
    .types = kTypes,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kNoSecrets, .why = "no protection and no codes: every byte is plain data"},
};

}  // namespace tarniv::mem::eeprom
