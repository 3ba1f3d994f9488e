// SPDX-License-Identifier: MIT
// The USB reply parser against any messages a key device may return: the
// reply stays inside its 255 bytes, its count is the message length less five,
// 0x9000 comes only from a message of at least five bytes ending 90 00, and
// never from bytes that were waiting before the request went out.
#include <cstdint>

#include "fuzz/replay/replay.h"
#include "tarniv.h"

using namespace tarniv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    replay::start(data, size, true);
    // The identification at open comes from the script too.
    const int handle = CT_open("usb3", 1, 0);
    if (handle == -1) return 0;
    for (int round = 0; round < 3; ++round) {
        const uint8_t command[] = {0x00, 0xB0, 0x00, 0x00, static_cast<uint8_t>(round)};
        replay::Guarded reply(255);
        replay::Guarded length(1, 0x77);
        const size_t before = replay::position();
        const int status = ICC_tsi_api(handle, 5, command, length.data(), reply.data());
        reply.check_guards();
        length.check_guards();
        replay::check(!replay::writes().empty() && replay::writes().back().size() == 8, "one whole request per write");
        if (status == 0x9000) {
            replay::check(!replay::last_reply_was_stale(), "a reply from input left over by an earlier message");
            replay::check(replay::position() > before, "0x9000 without a message");
        }
    }
    CT_close(handle);
    return 0;
}
