// SPDX-License-Identifier: MIT
// The 128-bit memory cards' facts (types 12 and 13), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::type12 {

// Card geometry.
inline constexpr int kBytes = 16;
inline constexpr int kBits = 8 * kBytes;

// MEM_write_bit's start-address check answers this, as it always has.
inline constexpr int kSwBadBitAddress = 0x6200;

inline constexpr uint16_t kHeaders12[] = {0x0004, 0x280C, 0x2FF4, 0x4FF4, 0x9904};
inline constexpr uint16_t kHeaders13[] = {0x01F6};

inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_128BIT,
     .name = "128-bit memory card",
     .headers = kHeaders12,
     .reset = family::Reset::kCommon,
     .limits = {.bytes = kBytes, .bits = kBits},
     .model = "type12",
     .model_summary = "128-bit card (header 28 0C): bits written by pulse, erased a byte at a time",
     .sample = "tools/samples/type12.txt"},
    {.code = TARNIV_TYPE_128BIT_B,
     .name = "128-bit memory card (second header)",
     .headers = kHeaders13,
     .reset = family::Reset::kCommon,
     .limits = {.bytes = kBytes, .bits = kBits},
     .model = "type13",
     .model_summary = "128-bit card with the second header (01 F6)",
     .sample = "tools/samples/type13.txt"},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwBadBitAddress, "kSwBadBitAddress", "MEM_write_bit: start bit outside 0 to 127"},
    {kSwWriteFailed, "kSwWriteFailed", "a written 0 or an erased byte did not read back"},
};

inline constexpr family::Descriptor kDescriptor = {
    .family = "type12",
    .summary = "16 bytes behind an address counter, bits written by pulse",
    .types = kTypes,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kNoSecrets,
             .why = "neither code nor counter that the library addresses: every bit is plain data"},
};

}  // namespace tarniv::mem::type12
