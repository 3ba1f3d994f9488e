// SPDX-License-Identifier: MIT
// Microprograms as the virtual reader receives them: any byte string must be
// either refused whole or run to a reply of the size the check promised.
#include <cstdint>

#include "emu/firmware/microprogram.h"

using namespace tarniv::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MicroprogramEngine engine;
    Bytes command = {0x80, 0xFF, 0x00, 0x00, static_cast<uint8_t>(size)};
    command.insert(command.end(), data, data + (size > 250 ? 250 : size));
    Block reply = engine.run(command);
    size_t expected = 0;
    if (MicroprogramEngine::check(data, size > 250 ? 250 : size, &expected) == 0 && size <= 250 &&
        reply.inf.size() != expected)
        __builtin_trap();
    return 0;
}
