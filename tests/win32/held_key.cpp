// SPDX-License-Identifier: MIT
// A process that holds the USB key exclusively and is terminated without
// CT_close: the open-mode table in the DLL's shared section forgets its entry,
// and the key opens again at once in another process.
#include <cstring>
#include <string>

#include "harness.h"

namespace {

typedef int(__stdcall* OpenFn)(const char*, int, int);
typedef int(__stdcall* CloseFn)(int);
typedef int(__stdcall* GetModeFn)(int);

const char kHoldFlag[] = "--hold-key ";

// This program started as the holder: open the key with mode 2 and wait to be
// terminated. Runs before main, so the holder never runs the tests.
int hold_if_asked() {
    const char* flag = std::strstr(GetCommandLineA(), kHoldFlag);
    if (flag == nullptr) return 0;
    OpenFn open = reinterpret_cast<OpenFn>(wintest::by_name("CT_open"));
    if (open(flag + sizeof kHoldFlag - 1, 2, 0) == -1) ExitProcess(3);
    Sleep(INFINITE);
    return 1;
}
const int holding = hold_if_asked();

}  // namespace

WIN_TEST(a_terminated_holder_leaves_the_key_free) {
    (void)holding;
    OpenFn open = reinterpret_cast<OpenFn>(wintest::by_name("CT_open"));
    CloseFn close = reinterpret_cast<CloseFn>(wintest::by_name("CT_close"));
    GetModeFn get_mode = reinterpret_cast<GetModeFn>(wintest::by_name("GetUsbOpenMode"));
    const char* port = wintest::usb_port();
    const int key = port[3] - '0';
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string command = std::string("\"") + exe + "\" " + kHoldFlag + port;
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    CHECK(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    for (int i = 0; i < 200 && get_mode(key) != 2; ++i) Sleep(50);
    CHECK_EQ(get_mode(key), 2);           // the holder's mark, seen from this process
    CHECK_EQ(open(port, 1, 0), -1);       // while it lives, the key is its own
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 10000);
    const int h = open(port, 1, 0);
    CHECK(h != -1);
    CHECK_EQ(get_mode(key), 1);
    if (h != -1) close(h);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}
