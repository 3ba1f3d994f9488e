// SPDX-License-Identifier: MIT
// The T=0 exchange behind ICC_tsi_apiT0 and its text twin.
#pragma once

#include <cstdint>

#include "link/handle.h"

namespace tarniv::icc {

// ICC_tsi_apiT0's work for a record its caller holds, inside the caller's
// fault guard: a command of up to 505 bytes (longer: 0x6700, nothing sent),
// a reply of up to 256 data bytes in `reply` and its count in `reply_length`.
int t0_exchange(ReaderHandle* record, unsigned command_length, const uint8_t* command, int* reply_length,
                uint8_t* reply);

}  // namespace tarniv::icc
