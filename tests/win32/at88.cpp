// SPDX-License-Identifier: MIT
// An AT88 protected card of 16384 bits through the DLL, against the virtual
// reader behind the port named by TARNIV_TEST_AT88 (a fresh card: header
// ED 45, code FF FF): detection, the code, a byte write and its read-back,
// and the fuse-pin flag as an export of its own.
#include <cstdlib>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using WriteFn = int(__stdcall*)(int, int, int, const unsigned char*);
using VerifyFn = int(__stdcall*)(int, int, unsigned char*);
using FusepinFn = int(__stdcall*)(int);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

}  // namespace

WIN_TEST(at88_detect_verify_write_fusepin) {
    const char* port = std::getenv("TARNIV_TEST_AT88");
    CHECK(port != nullptr);
    if (port == nullptr) return;
    const int h = fn<OpenFn>("CT_open")(port, 9600, 'E');
    CHECK(h != -1);
    if (h == -1) return;
    unsigned char type = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
    CHECK_EQ(type, 18);

    unsigned char wrong[2] = {1, 2}, right[2] = {0xFF, 0xFF};
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, wrong), TARNIV_SW_ATTEMPTS(7));
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, right), TARNIV_SW_OK);
    CHECK_EQ(right[0], 8);

    const unsigned char data[5] = {'W', 'i', 'n', 'e', '!'};
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 2000, 5, data), TARNIV_SW_OK);
    unsigned char back[5] = {};
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 2000, 5, back), TARNIV_SW_OK);
    CHECK_EQ(back[4], '!');
    // The fuse line low: the card keeps its issuer area; high again, it writes.
    const unsigned char issuer[1] = {0x00};
    CHECK_EQ(fn<FusepinFn>("MEM_AT88_SetFusepin")(0x100), TARNIV_SW_OK);
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 4, 1, issuer), TARNIV_SW_WRITE_FAILED);
    CHECK_EQ(fn<FusepinFn>("MEM_AT88_SetFusepin")(1), TARNIV_SW_OK);
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, 4, 1, issuer), TARNIV_SW_OK);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
