// SPDX-License-Identifier: MIT
// No late reply is ever taken for the next request's.
//
// Nothing in a reply ties it to its request: a reply that comes after its
// exchange was given up (a slow reader, a stalled line, a damaged block whose
// tail is still on the way) would be read as the answer to whatever is sent
// next, and a failed READ could make the following WRITE report success with
// the READ's data. So a link whose last request was not answered whole
// drains until it has been quiet for a while before the next request goes
// out. A link whose every exchange went well never waits here.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "platform/platform.h"

namespace tarniv::link {

// A link that chatters on for this long is not taken to be quiet at all.
constexpr uint32_t kSettleLimitMs = 10000;

// True when the next request may go out: the record was settled, or its
// link has now been quiet for `quiet_ms` (0: one byte's read time-out).
// False when the link never fell quiet: the exchange fails unsent, and the
// next one tries again.
inline bool settle(ReaderHandle* record, uint32_t quiet_ms) {
    if (!record->unsettled) return true;
    if (!platform::port_settle(record->os_handle, quiet_ms, kSettleLimitMs)) return false;
    record->unsettled = false;
    return true;
}

}  // namespace tarniv::link
