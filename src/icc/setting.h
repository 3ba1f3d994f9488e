// Building the reader's setting commands: 80 17 P1 P2 n reads n bytes at P1 P2,
// the same header followed by n bytes writes them.
#pragma once

#include <cstdint>
#include <cstring>

#include "link/commands.h"

namespace tarniv::icc {

// Writes the five header bytes of a setting command into `out` and returns 5.
inline int setting_header(uint8_t* out, reader::SettingLocation at, uint8_t n) {
    out[0] = reader::kSettingCla;
    out[1] = reader::kSettingIns;
    out[2] = at.p1;
    out[3] = at.p2;
    out[4] = n;
    return 5;
}

// A setting write: header and `n` data bytes; `out` holds 5 + n bytes. Returns its length.
inline int setting_write(uint8_t* out, reader::SettingLocation at, const uint8_t* data, uint8_t n) {
    setting_header(out, at, n);
    std::memcpy(out + 5, data, n);
    return 5 + n;
}

}  // namespace tarniv::icc
