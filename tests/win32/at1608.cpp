// SPDX-License-Identifier: MIT
// An AT88SC1608 kind card through the DLL, against the virtual reader behind
// COM7 (a fresh card: answer to reset 2C AA 55 A1, passwords FF FF FF, seed
// and cryptogram all zero): a write across a zone border, a password, and the
// authentication with the right and a wrong seed.
#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using WriteFn = int(__stdcall*)(int, int, int, const unsigned char*);
using VerifyFn = int(__stdcall*)(int, int, unsigned char*);
using AuthFn = int(__stdcall*)(int, const unsigned char*, const unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

}  // namespace

WIN_TEST(at1608_zone_write_password_authentication) {
    const int h = fn<OpenFn>("CT_open")(wintest::at1608_port(), 9600, 'E');
    CHECK(h != -1);
    if (h == -1) return;
    unsigned char type = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
    CHECK_EQ(type, 21);

    unsigned char data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(0x40 + i);
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 0x1F6, 20, data), TARNIV_SW_OK);
    unsigned char back[20] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 0x1F6, 20, back), TARNIV_SW_OK);
    CHECK_EQ(back[0], 0x40);
    CHECK_EQ(back[19], 0x53);

    unsigned char wrong[3] = {1, 2, 3}, right[3] = {0xFF, 0xFF, 0xFF};
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 0x93, wrong), TARNIV_SW_ATTEMPTS(7));
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 0x93, right), TARNIV_SW_OK);
    CHECK_EQ(right[0], 8);

    const unsigned char random[8] = {1, 2, 3, 4, 5, 6, 7, 8}, seed[8] = {}, bad[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    unsigned char cryptogram[8] = {};
    CHECK_EQ(fn<AuthFn>("MEM_AT1608_Auth")(h, random, seed), TARNIV_SW_OK);
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 0x828, 8, cryptogram), TARNIV_SW_OK);
    int nonzero = 0;
    for (unsigned char c : cryptogram) nonzero += c != 0;
    CHECK(nonzero > 0);  // the card holds a new cryptogram
    CHECK_EQ(fn<AuthFn>("MEM_AT1608_Auth")(h, random, bad), TARNIV_SW_ATTEMPTS(7));
    CHECK_EQ(fn<AuthFn>("MEM_AT1608_Auth")(h, random, seed), TARNIV_SW_OK);
    // Not an open reader: the exchanges fail.
    CHECK_EQ(fn<AuthFn>("MEM_AT1608_Auth")(0, random, seed), TARNIV_SW_NO_ANSWER);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
