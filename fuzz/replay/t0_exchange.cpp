// SPDX-License-Identifier: MIT
// The T=0 exchange's completion of a reply the reader held back, against any
// replies: the reply stays inside its 256 bytes and its count in 0..256, and
// a count is written only where the call reports one.
#include <cstdint>

#include "fuzz/replay/replay.h"
#include "tarniv.h"

using namespace tarniv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // P3 steers the completion: 0, 254, 255 and one of the plain values.
    static const uint8_t kP3[] = {0x00, 0xFE, 0xFF, 0x10};
    const uint8_t p3 = kP3[data[0] % 4];
    // A long command now and then: its tail goes first as a setting write.
    const unsigned length = data[1] % 8 == 0 ? 300u : 5u;
    replay::start(data + 2, size - 2, false);
    const int handle = CT_open("COM1", 9600, 'E');
    uint8_t command[300] = {0x00, 0xB0, 0x00, 0x00, p3};
    replay::Guarded reply(256);
    replay::Guarded count(sizeof(int));
    int* reply_length = reinterpret_cast<int*>(count.data());
    *reply_length = -7;
    const int status = ICC_tsi_apiT0(handle, length, command, reply_length, reply.data());
    reply.check_guards();
    count.check_guards();
    replay::check(status >= 0 && status <= 0xFFFF, "status is 16 bits");
    replay::check(*reply_length == -7 || (*reply_length >= 0 && *reply_length <= 256), "reply count out of bounds");
    CT_close(handle);
    return 0;
}
