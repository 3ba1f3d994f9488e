// SPDX-License-Identifier: MIT
// The reader calls' text twins: any command text and any replies. The reply
// text stays inside its documented places (511, 513), is zero-terminated, and
// its reported length is its length.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/replay/replay.h"
#include "tarniv.h"

using namespace tarniv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0] % 3;
    const size_t text_bytes = std::min<size_t>(data[1] * 4u, size - 2);
    const std::string text(reinterpret_cast<const char*>(data + 2), text_bytes);
    replay::start(data + 2 + text_bytes, size - 2 - text_bytes, false);
    const int handle = CT_open("COM1", 9600, 'E');
    const size_t places = which == 1 ? 513 : 511;
    replay::Guarded reply(places, 0x55);
    replay::Guarded count(sizeof(int));
    int* length = reinterpret_cast<int*>(count.data());
    *length = -3;
    char* out = reinterpret_cast<char*>(reply.data());
    int status;
    if (which == 0)
        status = ICC_tsi_apiVB(handle, 0, text.c_str(), length, out);
    else if (which == 1)
        status = ICC_tsi_apiT0VB(handle, 0, text.c_str(), length, out);
    else
        status = ICC_resetVB(handle, length, out);
    reply.check_guards();
    count.check_guards();
    replay::check(status >= 0 && status <= 0xFFFF, "status is 16 bits");
    if (*length != -3) {
        replay::check(*length >= 0 && static_cast<size_t>(*length) < places, "reply text length out of bounds");
        replay::check(std::strlen(out) == static_cast<size_t>(*length), "reply text length is not its length");
    }
    CT_close(handle);
    return 0;
}
