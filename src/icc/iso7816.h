// SPDX-License-Identifier: MIT
// The ISO/IEC 7816-4 pieces the processor-card calls build.
#pragma once

#include <cstdint>

namespace tarniv::icc {

constexpr uint8_t kClaInterindustry = 0x00;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsWriteBinary = 0xD0;

// File access moves at most this many bytes per command (0xB0).
constexpr unsigned kFileChunk = 176;

// Byte positions in a command APDU.
constexpr int kOffsetP3 = 4;
constexpr int kHeaderLength = 5;

}  // namespace tarniv::icc
