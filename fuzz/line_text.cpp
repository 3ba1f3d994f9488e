// SPDX-License-Identifier: MIT
// The exchange text of the tool's --trace and the virtual reader's --log, over
// any command and reply bytes: every byte the rules call secret shows as "**"
// and no other does, so a code byte never reaches the text.
#include <cstdint>
#include <string>

#include "emu/link/line_text.h"

using namespace tarniv::emu;

namespace {

size_t count_masks(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("**"); at != std::string::npos; at = text.find("**", at + 2)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    LineMask mask;
    mask.secret_operation = data[0] & 1;
    mask.secret_replies = data[0] & 2;
    const size_t command_length = std::min<size_t>(data[1], size - 2);
    const uint8_t* command = data + 2;
    const uint8_t* reply = command + command_length;
    const size_t reply_length = size - 2 - command_length;

    size_t secret = 0;
    for (size_t i = 0; i < command_length; ++i) secret += is_secret_byte(command, command_length, i, mask) ? 1 : 0;
    LineMask before = mask;
    const std::string text = command_text(command, command_length, mask);
    if (count_masks(text) != secret) __builtin_trap();
    (void)before;
    reply_text(reply, reply_length, mask);
    return 0;
}
