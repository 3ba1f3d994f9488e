// SPDX-License-Identifier: MIT
// A port given to the DLL is left as it was found: CT_close puts the port's
// previous speed back (the DCB and time-outs it read at CT_open).
#include <windows.h>

#include "harness.h"

namespace {

typedef int(__stdcall* OpenFn)(const char*, int, int);
typedef int(__stdcall* CloseFn)(int);

DWORD port_speed(const char* port) {
    HANDLE h = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    const DWORD speed = GetCommState(h, &dcb) ? dcb.BaudRate : 0;
    CloseHandle(h);
    return speed;
}

bool set_port_speed(const char* port, DWORD speed) {
    HANDLE h = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(h, &dcb) != 0;
    dcb.BaudRate = speed;
    ok = ok && SetCommState(h, &dcb) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

WIN_TEST(closing_a_port_puts_its_previous_speed_back) {
    OpenFn open = reinterpret_cast<OpenFn>(wintest::by_name("CT_open"));
    CloseFn close = reinterpret_cast<CloseFn>(wintest::by_name("CT_close"));
    CHECK(set_port_speed(wintest::serial_port(), 19200));
    CHECK_EQ(port_speed(wintest::serial_port()), 19200);
    const int h = open(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1);
    CHECK_EQ(close(h), 0);
    CHECK_EQ(port_speed(wintest::serial_port()), 19200);
    CHECK(set_port_speed(wintest::serial_port(), 9600));
}
