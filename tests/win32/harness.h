// SPDX-License-Identifier: MIT
// A small test harness for the Windows test program (run under Wine). It loads
// TARNIV.dll at run time, as an application would, and resolves exports by name
// and by ordinal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace wintest {

struct Test {
    const char* name;
    void (*body)();
    Test* next;
};
int add(Test* t);

void fail(const char* expr, const char* file, int line);
void fail_eq(const char* expr, long long a, long long b, const char* file, int line);

HMODULE dll();
// An export by name; the program stops with a failure when it is missing.
void* by_name(const char* name);
void* by_ordinal(int ordinal);

// Calls fn with `count` pointer-sized arguments (args[0] first) and reports how
// many bytes of arguments the callee removed from the stack: 4 * count for
// stdcall, 0 for cdecl. The stack is restored either way. 64-bit Windows has
// one convention, in which the caller always cleans up: there it reports 0.
uint32_t call_counting_pops(void* fn, const uintptr_t* args, uint32_t count, uint32_t* result);

// A page that faults on any access, for the fault-guard tests.
void* inaccessible_page();

// Environment of the end-to-end tests (set by run-under-wine.sh).
const char* serial_port();  // e.g. "COM5"
const char* usb_port();     // e.g. "usb3"
const char* memory_card_port();  // a second serial reader, an SLE4442 card in its contact slot: e.g. "COM6"
const char* at1608_port();       // a third, an AT88SC1608 kind card in its contact slot: e.g. "COM7"

}  // namespace wintest

#define WIN_TEST(name)                                                  \
    static void name();                                                 \
    static wintest::Test name##_entry{#name, name, nullptr};            \
    static int name##_added = wintest::add(&name##_entry);              \
    static void name()

#define CHECK(cond)                                            \
    do {                                                       \
        if (!(cond)) wintest::fail(#cond, __FILE__, __LINE__); \
    } while (0)

#define CHECK_EQ(a, b)                                                                                   \
    do {                                                                                                 \
        long long va_ = (long long)(a), vb_ = (long long)(b);                                           \
        if (va_ != vb_) wintest::fail_eq(#a " == " #b, va_, vb_, __FILE__, __LINE__);                   \
    } while (0)
