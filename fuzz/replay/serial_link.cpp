// SPDX-License-Identifier: MIT
// The serial block receiver and the exchange around it, against any bytes a
// reader may send: the reply stays inside its 255 bytes, its count within its
// bounds, and 0x9000 comes only from a whole block with a good check byte
// whose last two information bytes are 90 00.
#include <cstdint>

#include "fuzz/replay/replay.h"
#include "tarniv.h"

using namespace tarniv;

namespace {

// The commands whose handling differs: plain, the 6F F0 repeat (INS 0E), the
// identification, and the waiting command after a wait-time setting.
const uint8_t kPlain[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
const uint8_t kRepeat[] = {0x00, 0x0E, 0x00, 0x00, 0x00};
const uint8_t kIdentify[] = {0x80, 0x19, 0x00, 0x00, 0x00};
const uint8_t kWaitTime[] = {0x80, 0x17, 0x56, 0x00, 0x01, 0x02};
const uint8_t kWaiting[] = {0x80, 0xCE, 0x00, 0x00, 0x00};

struct Block {
    bool whole = false;
    size_t end = 0;
    uint8_t pcb = 0, len = 0;
    const uint8_t* inf = nullptr;
    bool lrc_ok = false;
};

Block parse(const uint8_t* s, size_t size, size_t at) {
    Block b;
    if (size - at < 3) return b;
    b.pcb = s[at + 1];
    b.len = s[at + 2];
    if (size - at < 4u + b.len) return b;
    uint8_t lrc = 0;
    for (size_t i = at; i < at + 3u + b.len; ++i) lrc ^= s[i];
    b.inf = s + at + 3;
    b.lrc_ok = lrc == s[at + 3 + b.len];
    b.end = at + 4u + b.len;
    b.whole = true;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 4;
    const uint8_t* script = data + 1;
    const size_t script_size = size - 1;
    replay::start(script, script_size, false);
    const int handle = CT_open("COM1", 9600, 'E');
    replay::check(handle != -1, "open");

    const uint8_t* command = kPlain;
    if (which == 1) command = kRepeat;
    if (which == 2) command = kIdentify;
    if (which == 3) {
        // The setting's own reply comes first in the script.
        unsigned char n = 0, r[255];
        ICC_tsi_api(handle, sizeof kWaitTime, kWaitTime, &n, r);
        command = kWaiting;
    }
    const size_t first = replay::position();
    replay::Guarded reply(255);
    replay::Guarded length(1);
    const int status = ICC_tsi_api(handle, 5, command, length.data(), reply.data());
    reply.check_guards();
    length.check_guards();
    replay::check(status >= 0 && status <= 0xFFFF, "status is 16 bits");

    if (status == 0x9000) {
        // The blocks the library read lie back to back from `first`; the last
        // of them carried the answer.
        Block last;
        for (size_t at = first; at < replay::position();) {
            last = parse(script, replay::position(), at);
            replay::check(last.whole, "0x9000 from a block cut short");
            at = last.end;
        }
        replay::check(last.whole && last.end == replay::position(), "0x9000 without a whole block");
        replay::check(last.lrc_ok, "0x9000 over a wrong check byte");
        replay::check(last.len >= 2 && last.inf[last.len - 2] == 0x90 && last.inf[last.len - 1] == 0x00,
                      "0x9000 the block did not carry");
        if (which != 2) {
            replay::check(length.data()[0] == last.len - 2, "reply count");
            replay::check(std::memcmp(reply.data(), last.inf, last.len - 2) == 0, "reply bytes");
        } else {
            replay::check(length.data()[0] == 34, "identification text length");
        }
    }
    CT_close(handle);
    return 0;
}
