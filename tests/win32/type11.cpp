// SPDX-License-Identifier: MIT
// A 416-bit protected memory card (type 11) through the DLL, against the
// virtual reader behind COM41 (a fresh card: header 01 0C, code FF FF).
#include <cstdlib>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using WriteFn = int(__stdcall*)(int, int, int, const unsigned char*);
using EraseFn = int(__stdcall*)(int, int);
using VerifyFn = int(__stdcall*)(int, int, unsigned char*);
using ChangeFn = int(__stdcall*)(int, int, const unsigned char*, const unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

const char* type11_port() {
    const char* p = std::getenv("TARNIV_TEST_COM_TYPE11");
    return p != nullptr ? p : "\\\\.\\COM41";
}

}  // namespace

WIN_TEST(type11_verify_write_erase_change_code) {
    const int h = fn<OpenFn>("CT_open")(type11_port(), 9600, 'E');
    CHECK(h != -1);
    if (h == -1) return;
    unsigned char type = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
    CHECK_EQ(type, 11);

    unsigned char header[2] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 0, 2, header), TARNIV_SW_OK);
    CHECK_EQ(header[0], 0x01);
    CHECK_EQ(header[1], 0x0C);

    unsigned char wrong[2] = {0x12, 0x34}, right[2] = {0xFF, 0xFF};
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, wrong), TARNIV_SW_ATTEMPTS(3));
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, right), TARNIV_SW_OK);
    CHECK_EQ(right[0], 4);

    const unsigned char data[3] = {'W', 'n', 'e'};
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 20, 3, data), TARNIV_SW_OK);
    unsigned char back[3] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 20, 3, back), TARNIV_SW_OK);
    CHECK_EQ(back[2], 'e');
    // A 1 needs an erase; the bit calls take one byte per bit.
    const unsigned char one = 1;
    CHECK_EQ(fn<WriteFn>("MEM_write_bit")(h, 160 + 7, 1, &one), TARNIV_SW_WRITE_FAILED);
    CHECK_EQ(fn<EraseFn>("MEM_erase_bit")(h, 160 + 7), TARNIV_SW_OK);
    unsigned char bits[8] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bit")(h, 160, 8, bits), TARNIV_SW_OK);
    CHECK_EQ(bits[0] + bits[1] + bits[2] + bits[3] + bits[4] + bits[5] + bits[6] + bits[7], 8);

    const unsigned char old_code[2] = {0xFF, 0xFF}, new_code[2] = {0x56, 0x78};
    CHECK_EQ(fn<ChangeFn>("MEM_change_pin")(h, 2, old_code, new_code), TARNIV_SW_OK);
    unsigned char again[2] = {0x56, 0x78};
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, again), TARNIV_SW_OK);
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 0, 300, data), TARNIV_SW_BAD_PARAMETER);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
