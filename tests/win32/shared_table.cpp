// SPDX-License-Identifier: MIT
// The USB open-mode table is one copy for every process that loads the DLL:
// a mode set by a second process shows in this one. The second process is this
// program again, started with --set-usb-mode KEY MODE.
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace {

typedef int(__stdcall* GetModeFn)(int);
typedef void(__stdcall* SetModeFn)(int, int);

// The second process does its one call before any test runs, and leaves.
struct ChildMode {
    ChildMode() {
        const char* line = GetCommandLineA();
        const char* flag = std::strstr(line, "--set-usb-mode ");
        if (flag == nullptr) return;
        char* end = nullptr;
        const long key = std::strtol(flag + std::strlen("--set-usb-mode "), &end, 10);
        const long mode = std::strtol(end, nullptr, 10);
        reinterpret_cast<SetModeFn>(wintest::by_name("SetUsbOpenMode"))(static_cast<int>(key), static_cast<int>(mode));
        ExitProcess(0);
    }
} child_mode;

bool run_child(int key, int mode) {
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, sizeof exe) == 0) return false;
    char line[MAX_PATH + 64];
    std::snprintf(line, sizeof line, "\"%s\" --set-usb-mode %d %d", exe, key, mode);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    const bool done = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return done;
}

}  // namespace

WIN_TEST(usb_open_mode_table_is_shared_between_processes) {
    const auto get_mode = reinterpret_cast<GetModeFn>(wintest::by_name("GetUsbOpenMode"));
    const auto set_mode = reinterpret_cast<SetModeFn>(wintest::by_name("SetUsbOpenMode"));
    set_mode(5, 1);
    CHECK(run_child(5, 7));
    CHECK_EQ(get_mode(5), 7);
    CHECK(run_child(5, 1));
    CHECK_EQ(get_mode(5), 1);
}
