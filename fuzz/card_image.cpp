// SPDX-License-Identifier: MIT
// Card images are files people edit by hand: the parser must refuse anything
// malformed with an error, never crash, and what it accepts must format and
// parse back to the same image.
#include <cstdint>
#include <sstream>
#include <string>

#include "emu/cards/card_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        tarniv::emu::CardImage image = tarniv::emu::parse_card_image(in);
        std::istringstream again(tarniv::emu::format_card_image(image));
        tarniv::emu::CardImage back = tarniv::emu::parse_card_image(again);
        if (back.type != image.type || back.fields != image.fields || back.blocks != image.blocks) __builtin_trap();
    } catch (const tarniv::emu::ImageError&) {
    }
    return 0;
}
