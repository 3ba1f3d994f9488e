// SPDX-License-Identifier: MIT
// TARNIV.dll is copied next to an application and nothing else: it may import
// only from DLLs that every Windows system has (the C/C++ runtime is linked in).
#include <cctype>
#include <cstring>

#include "harness.h"

namespace {

bool is_system_dll(const char* name) {
    // ws2_32.dll: Winsock 2, for the network ports, part of every Windows since 98.
    const char* const system[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll",
                                  "ws2_32.dll"};
    char lower[64] = {};
    for (size_t i = 0; name[i] != 0 && i + 1 < sizeof lower; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    for (const char* s : system)
        if (std::strcmp(lower, s) == 0) return true;
    return false;
}

}  // namespace

WIN_TEST(dll_imports_only_from_system_dlls) {
    const auto* base = reinterpret_cast<const unsigned char*>(wintest::dll());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    CHECK(dir.VirtualAddress != 0);
    int count = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        const char* name = reinterpret_cast<const char*>(base + d->Name);
        std::printf("  imports %s\n", name);
        if (!is_system_dll(name)) wintest::fail(name, "not a system DLL", 0);
        ++count;
    }
    CHECK(count > 0);
}
