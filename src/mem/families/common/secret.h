// SPDX-License-Identifier: MIT
// Secrets that pass through the library (seeds, responses) are wiped from
// memory before the call that held them returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarniv::mem {

// Wipes `n` bytes so that the compiler cannot leave the stores out.
inline void wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = 0;
}

}  // namespace tarniv::mem
