// SPDX-License-Identifier: MIT
// Memory-card calls through the DLL: routing answers that need no card, and a
// detection and reset of the generic synchronous card that the virtual reader
// behind COM5 has on its contacts (answer to reset A2 13 10 91).
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using SetTypeFn = int(__stdcall*)(int, int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ResetFn = int(__stdcall*)(int, unsigned char*, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using VerifyFn = int(__stdcall*)(int, int, unsigned char*);
using ChangePinFn = int(__stdcall*)(int, int, const unsigned char*, const unsigned char*);
using FusepinFn = int(__stdcall*)(int);

// F must carry __stdcall and the exact argument list: in a 32-bit build the callee removes the
// arguments, so a wrong type would unbalance the stack.
template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

// Returns -1 after recording the failure; callers must stop then, and otherwise close the handle
// themselves.
int open_reader() {
    const int h = fn<OpenFn>("CT_open")(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1);
    return h;
}

}  // namespace

WIN_TEST(mem_bad_handles_and_fuse_pin) {
    unsigned char buffer[16] = {};
    // An address that faults on access serves as a handle value, so a DLL that followed a handle
    // as a pointer without guarding against faults would be caught here.
    const int page = static_cast<int>(reinterpret_cast<uintptr_t>(wintest::inaccessible_page()));
    for (int bad : {0, -1, page}) {
        CHECK_EQ(fn<ReadFn>("MEM_read_bin")(bad, 0, 4, buffer), TARNIV_SW_FAILED);
        CHECK_EQ(fn<SetTypeFn>("MEM_SetType")(bad, 10), TARNIV_SW_FAILED);
        CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(bad, buffer), TARNIV_SW_FAILED);
        CHECK_EQ(fn<VerifyFn>("MEM_verify")(bad, 3, buffer), TARNIV_SW_FAILED);
    }
    // Both values are accepted although this test has opened no port.
    CHECK_EQ(fn<FusepinFn>("MEM_AT88_SetFusepin")(0), TARNIV_SW_OK);
    CHECK_EQ(fn<FusepinFn>("MEM_AT88_SetFusepin")(1), TARNIV_SW_OK);
}

// The type set on the handle stays in force for the calls after it, so each expected answer
// depends on the nearest MEM_SetType above it; moving a line changes what is tested.
WIN_TEST(mem_routing_without_a_family) {
    const int h = open_reader();
    if (h == -1) return;
    unsigned char buffer[16] = {};
    // Type 17 has no byte read; 44 (the low byte of 300) is no card type at all.
    CHECK_EQ(fn<SetTypeFn>("MEM_SetType")(h, 17), TARNIV_SW_OK);
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, 0, 4, buffer), TARNIV_SW_NO_ANSWER);
    // Setting the type succeeds even for a number that is no card type; the refusal comes only
    // from the reads that follow.
    CHECK_EQ(fn<SetTypeFn>("MEM_SetType")(h, 300), TARNIV_SW_OK);
    CHECK_EQ(fn<ReadFn>("MEM_read_bit")(h, 0, 4, buffer), TARNIV_SW_NO_ANSWER);
    CHECK_EQ(fn<ReadFn>("MEM_read_bin_p")(h, 0, 4, buffer), TARNIV_SW_NO_ANSWER);
    // Key codes refused before anything is sent.
    CHECK_EQ(fn<SetTypeFn>("MEM_SetType")(h, 10), TARNIV_SW_OK);
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 2, buffer), TARNIV_SW_BAD_PARAMETER);
    CHECK_EQ(fn<SetTypeFn>("MEM_SetType")(h, 18), TARNIV_SW_OK);
    // Under type 18 the same key code 3 gets two different answers: verifying reports no answer,
    // while changing the pin reports a bad parameter.
    CHECK_EQ(fn<VerifyFn>("MEM_verify")(h, 3, buffer), TARNIV_SW_NO_ANSWER);
    CHECK_EQ(fn<ChangePinFn>("MEM_change_pin")(h, 3, buffer, buffer), TARNIV_SW_BAD_PARAMETER);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}

WIN_TEST(mem_detection_and_reset_of_the_generic_card) {
    const int h = open_reader();
    if (h == -1) return;
    unsigned char type = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
    // The variable started at 0, so 10 can only have come from the detection.
    CHECK_EQ(type, 10);
    unsigned char length = 0, answer[16] = {};
    CHECK_EQ(fn<ResetFn>("MEM_Reset")(h, &length, answer), TARNIV_SW_OK);
    // The buffer has room for 16 bytes, but this card's answer is four bytes long, and the length
    // must say so before the bytes are compared.
    CHECK_EQ(length, 4);
    const unsigned char expected[4] = {0xA2, 0x13, 0x10, 0x91};
    CHECK(std::memcmp(answer, expected, 4) == 0);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
