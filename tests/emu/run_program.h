// SPDX-License-Identifier: MIT
// Running one microprogram on the virtual reader's firmware directly.
#pragma once

#include "emu/firmware/firmware.h"
#include "support/hex_bytes.h"

namespace tarniv::test {

// The reply block's bytes (samples, the last two standing as the status), or
// EE when the firmware did not answer with exactly one block.
inline emu::Bytes run(emu::Firmware& fw, const emu::Bytes& body) {
    auto blocks = fw.respond(program(body));
    return blocks.size() == 1 ? blocks[0].inf : emu::Bytes{0xEE};
}

}  // namespace tarniv::test
