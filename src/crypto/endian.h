// SPDX-License-Identifier: MIT
// Big-endian words in byte buffers, as DES and SHA-1 lay them out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarniv::crypto {

inline uint32_t load_be32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline void store_be32(unsigned char* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace tarniv::crypto
