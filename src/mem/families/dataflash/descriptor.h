// SPDX-License-Identifier: MIT
// The serial DataFlash card's facts (type 20), for the registry
// (mem/families/registry.h).
#pragma once

#include "../family_descriptor.h"

namespace tarniv::mem::dataflash {

inline constexpr int kPageBytes = 264;
inline constexpr int kPages = 2048;
inline constexpr int kBytes = kPageBytes * kPages;  // 0x84000

inline constexpr family::TypeInfo kTypes[] = {
    {.code = TARNIV_TYPE_DATAFLASH,
     .name = "serial DataFlash card (2048 pages of 264 bytes)",
     .detect = family::Detect::kOwnReset,
     .reset = family::Reset::kOwn,
     .limits = {.bytes = kBytes, .page_bytes = kPageBytes},
     .model = "dataflash",
     .model_summary = "serial DataFlash: 2048 pages of 264 bytes (540,672 bytes)",
     .sample = "tools/samples/dataflash.txt"},
};

inline constexpr family::StatusWord kStatuses[] = {
    {kSwNoAnswer, "kSwNoAnswer", "the status register does not show this chip, or an exchange brought too little"},
    {kSwWriteFailed, "kSwWriteFailed", "the page did not read back as written"},
};

inline constexpr family::Descriptor kDescriptor = {
    .family = "dataflash",
    .summary = "540,672 bytes in pages of 264, no protection, no codes",
    .types = kTypes,
    .statuses = kStatuses,
    .mask = {.kind = family::MaskKind::kNoSecrets, .why = "no protection and no codes: every byte is plain data"},
};

}  // namespace tarniv::mem::dataflash
