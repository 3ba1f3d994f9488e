// SPDX-License-Identifier: MIT
// Serial port names under Wine: a port from COM10 on opens by its plain name
// as well as by its device name, in either case of letters; a name that is not
// COM and digits is opened as it is (and here is no port).
#include <cstdlib>
#include <initializer_list>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using GetTypeFn = int(__stdcall*)(int, unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

}  // namespace

// run-under-wine.sh serves a DataFlash card (type 20) behind COM12 and a
// 416-bit card (type 11) behind COM41.
WIN_TEST(com_port_names_from_com10_on) {
    const struct {
        const char* name;
        int type;
    } cases[] = {{"COM12", 20}, {"com12", 20}, {"\\\\.\\COM12", 20}, {"COM41", 11}};
    for (const auto& c : cases) {
        const int h = fn<OpenFn>("CT_open")(c.name, 9600, 'E');
        CHECK(h != -1);
        if (h == -1) continue;
        unsigned char type = 0;
        CHECK_EQ(fn<GetTypeFn>("MEM_GetType")(h, &type), TARNIV_SW_OK);
        CHECK_EQ(type, c.type);
        CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
    }
    for (const char* name : {"COM12x", "COM", "COMX12"}) CHECK_EQ(fn<OpenFn>("CT_open")(name, 9600, 'E'), -1);
}
