// SPDX-License-Identifier: MIT
// The cards without an answer to reset through the DLL: a two-wire EEPROM of
// each kind and a serial DataFlash, each behind a virtual reader of its own
// (run-under-wine.sh names the ports). Detected, reset, written across page
// borders and read back.
#include <cstdlib>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);
using ResetFn = int(__stdcall*)(int, unsigned char*, unsigned char*);
using ReadFn = int(__stdcall*)(int, int, int, unsigned char*);
using WriteFn = int(__stdcall*)(int, int, int, const unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

void round_trip(const char* port_variable, int type, int address, int size) {
    const char* port = std::getenv(port_variable);
    CHECK(port != nullptr);
    if (port == nullptr) return;
    const int h = fn<OpenFn>("CT_open")(port, 9600, 'E');
    CHECK(h != -1);
    if (h == -1) return;
    unsigned char detected = 0;
    CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &detected), TARNIV_SW_OK);
    CHECK_EQ(detected, type);
    unsigned char length = 0, answer[4] = {};
    CHECK_EQ(fn<ResetFn>("MEM_Reset")(h, &length, answer), TARNIV_SW_OK);
    CHECK_EQ(length, 4);
    CHECK_EQ(answer[0], 0xFF);  // a fresh chip, erased

    unsigned char data[40], back[40] = {};
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i * 5 + type);
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, address, 40, data), TARNIV_SW_OK);
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, address, 40, back), TARNIV_SW_OK);
    for (int i = 0; i < 40; ++i) CHECK_EQ(back[i], data[i]);
    // A negative address is out of range, not the end of the card.
    CHECK_EQ(fn<WriteFn>("MEM_write_bin")(h, -16, 16, data), TARNIV_SW_BAD_ADDRESS);
    CHECK_EQ(fn<ReadFn>("MEM_read_bin")(h, size - 1, 2, back), TARNIV_SW_END_OF_DATA);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}

}  // namespace

WIN_TEST(eeprom_24c16_detect_write_read) { round_trip("TARNIV_TEST_COM_24C16", 8, 0xF3, 0x800); }
WIN_TEST(eeprom_24c64_detect_write_read) { round_trip("TARNIV_TEST_COM_24C64", 19, 0x1FC3, 0x2000); }
WIN_TEST(dataflash_detect_write_read) { round_trip("TARNIV_TEST_COM_DATAFLASH", 20, 264 * 5 - 17, 0x84000); }
