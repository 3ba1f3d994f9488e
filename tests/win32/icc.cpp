// SPDX-License-Identifier: MIT
// Processor-card calls through the DLL, against the virtual reader behind COM5
// (a processor card in its slot).
#include <cstring>
#include <initializer_list>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using ResetFn = int(__stdcall*)(int, unsigned char*, unsigned char*);
using PresentFn = int(__stdcall*)(int);
using SetNadFn = void(__stdcall*)(int, int);
using T0Fn = int(__stdcall*)(int, unsigned int, const unsigned char*, int*, unsigned char*);
using FileFn = int(__stdcall*)(int, int, unsigned int, unsigned char*);
using TextFn = int(__stdcall*)(int, int, const char*, int*, char*);
using ResetTextFn = int(__stdcall*)(int, int*, char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

// Even parity, as applications open the reader.
int open_reader() {
    const int h = fn<OpenFn>("CT_open")(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1);
    return h;
}

}  // namespace

WIN_TEST(icc_reset_presence_and_node_address) {
    const int h = open_reader();
    if (h == -1) return;
    CHECK_EQ(fn<PresentFn>("ICC_present")(h), TARNIV_SW_OK);
    unsigned char length = 0, atr[255];
    CHECK_EQ(fn<ResetFn>("ICC_reset")(h, &length, atr), TARNIV_SW_OK);
    CHECK_EQ(length, 6);
    CHECK_EQ(atr[0], 0x3B);
    // On the alternate node address, and after choosing the mode bit, the card still answers.
    for (int nad : {19, 21, 20, 18}) {
        fn<SetNadFn>("ICC_set_NAD")(h, nad);
        CHECK_EQ(fn<PresentFn>("ICC_present")(h), TARNIV_SW_OK);
        length = 0;
        CHECK_EQ(fn<ResetFn>("ICC_reset")(h, &length, atr), TARNIV_SW_OK);
        CHECK_EQ(length, 6);
    }
    char text[600];
    int text_length = 0;
    CHECK_EQ(fn<ResetTextFn>("ICC_resetVB")(h, &text_length, text), TARNIV_SW_OK);
    CHECK_EQ(text_length, 12);
    CHECK(std::strcmp(text, "3B04544E5631") == 0);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}

WIN_TEST(icc_long_commands_replies_and_files) {
    const int h = open_reader();
    if (h == -1) return;
    unsigned char data[600];
    for (int i = 0; i < 600; ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
    CHECK_EQ(fn<FileFn>("ICC_write_file")(h, 0x0040, 600, data), TARNIV_SW_OK);
    unsigned char back[600] = {};
    CHECK_EQ(fn<FileFn>("ICC_read_file")(h, 0x0040, 600, back), TARNIV_SW_OK);
    CHECK(std::memcmp(back, data, 600) == 0);

    // 256 bytes in one T=0 call: the reader holds what one exchange cannot carry.
    unsigned char reply[256 + 8];
    std::memset(reply, 0xEE, sizeof reply);
    int length = 0;
    const unsigned char read256[] = {0x00, 0xB0, 0x00, 0x40, 0x00};
    CHECK_EQ(fn<T0Fn>("ICC_tsi_apiT0")(h, 5, read256, &length, reply), TARNIV_SW_OK);
    CHECK_EQ(length, 256);
    CHECK(std::memcmp(reply, data, 256) == 0);
    CHECK_EQ(reply[256], 0xEE);

    // A 300-byte command: a write with an extended length, read back after.
    unsigned char command[300] = {0x00, 0xD0, 0x01, 0x00, 0x00, 0x01, 0x25};
    for (int i = 7; i < 300; ++i) command[i] = static_cast<unsigned char>(i ^ 0x5A);
    CHECK_EQ(fn<T0Fn>("ICC_tsi_apiT0")(h, 300, command, &length, reply), TARNIV_SW_OK);
    CHECK_EQ(length, 0);
    CHECK_EQ(fn<FileFn>("ICC_read_file")(h, 0x0100, 293, back), TARNIV_SW_OK);
    CHECK(std::memcmp(back, command + 7, 293) == 0);
    CHECK_EQ(fn<T0Fn>("ICC_tsi_apiT0")(h, 506, command, &length, reply), TARNIV_SW_WRONG_LENGTH);

    char text[600];
    int text_length = 0;
    CHECK_EQ(fn<TextFn>("ICC_tsi_apiT0VB")(h, 0, "00B0004000", &text_length, text), TARNIV_SW_OK);
    CHECK_EQ(text_length, 512);
    CHECK_EQ(std::strlen(text), 512);
    CHECK_EQ(fn<TextFn>("ICC_tsi_apiVB")(h, 0, "00B0004002", &text_length, text), TARNIV_SW_OK);
    CHECK(std::strcmp(text, "0512") == 0);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}

WIN_TEST(icc_bad_handles_and_bad_buffers) {
    unsigned char buffer[256];
    unsigned char length = 0;
    int int_length = 0;
    char text[600];
    const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
    for (int bad : {0, -1, 0x00123456}) {
        CHECK_EQ(fn<ResetFn>("ICC_reset")(bad, &length, buffer), TARNIV_SW_FAILED);
        CHECK_EQ(fn<PresentFn>("ICC_present")(bad), TARNIV_SW_FAILED);
        fn<SetNadFn>("ICC_set_NAD")(bad, 20);
        CHECK_EQ(fn<T0Fn>("ICC_tsi_apiT0")(bad, 5, command, &int_length, buffer), TARNIV_SW_FAILED);
        CHECK_EQ(fn<FileFn>("ICC_read_file")(bad, 0, 16, buffer), TARNIV_SW_FAILED);
        CHECK_EQ(fn<FileFn>("ICC_write_file")(bad, 0, 16, buffer), TARNIV_SW_FAILED);
        int_length = 99;
        CHECK_EQ(fn<TextFn>("ICC_tsi_apiVB")(bad, 0, "0012000000", &int_length, text), TARNIV_SW_FAILED);
        CHECK_EQ(int_length, 0);
        CHECK_EQ(text[0], 0);
    }
    // Buffers that fault: the call fails, the program goes on.
    const int h = open_reader();
    if (h == -1) return;
    void* page = wintest::inaccessible_page();
    CHECK_EQ(fn<T0Fn>("ICC_tsi_apiT0")(h, 5, command, static_cast<int*>(page), buffer), TARNIV_SW_FAILED);
    CHECK_EQ(fn<FileFn>("ICC_read_file")(h, 0, 16, static_cast<unsigned char*>(page)), TARNIV_SW_FAILED);
    CHECK_EQ(fn<FileFn>("ICC_write_file")(h, 0, 16, static_cast<unsigned char*>(page)), TARNIV_SW_FAILED);
    CHECK_EQ(fn<TextFn>("ICC_tsi_apiVB")(h, 0, "0012000000", &int_length, static_cast<char*>(page)), TARNIV_SW_FAILED);
    CHECK_EQ(fn<PresentFn>("ICC_present")(h), TARNIV_SW_OK);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}
