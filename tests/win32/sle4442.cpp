// SPDX-License-Identifier: MIT
// An SLE4442 kind memory card through the DLL, against the virtual reader
// behind COM6 (a fresh card: answer to reset A2 13 10 91, code FF FF FF).
#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using WriteFn = int(__stdcall*)(int, int, int, const unsigned char*);
using VerifyFn = int(__stdcall*)(int, int, unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

}  // namespace

WIN_TEST(sle4442_detect_read_verify_write) {
    const int h = fn<OpenFn>("CT_open")(wintest::memory_card_port(), 9600, 'E');
    CHECK(h != -1);
    if (h == -1) return;
    unsigned char type = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
    CHECK_EQ(type, 10);

    unsigned char atr[4] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 0, 4, atr), TARNIV_SW_OK);
    CHECK_EQ(atr[0], 0xA2);
    CHECK_EQ(atr[1], 0x13);
    CHECK_EQ(atr[3], 0x91);

    unsigned char wrong[3] = {1, 2, 3}, right[3] = {0xFF, 0xFF, 0xFF};
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 3, wrong), TARNIV_SW_ATTEMPTS(2));
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 3, right), TARNIV_SW_OK);
    CHECK_EQ(right[0], 3);

    const unsigned char data[5] = {'W', 'i', 'n', 'e', '!'};
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 128, 5, data), TARNIV_SW_OK);
    unsigned char back[5] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 128, 5, back), TARNIV_SW_OK);
    CHECK_EQ(back[4], '!');
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
