// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cstdlib>
#include <cstring>

namespace wintest {

namespace {
Test* first = nullptr;
Test** last = &first;
int failures_in_test = 0;
}  // namespace

int add(Test* t) {
    *last = t;
    last = &t->next;
    return 0;
}

void fail(const char* expr, const char* file, int line) {
    std::printf("    FAILED %s:%d: %s\n", file, line, expr);
    ++failures_in_test;
}

void fail_eq(const char* expr, long long a, long long b, const char* file, int line) {
    std::printf("    FAILED %s:%d: %s (0x%llX vs 0x%llX)\n", file, line, expr, a, b);
    ++failures_in_test;
}

HMODULE dll() {
    static HMODULE h = LoadLibraryA("TARNIV.dll");
    if (h == nullptr) {
        std::printf("cannot load TARNIV.dll (error %lu)\n", GetLastError());
        std::exit(1);
    }
    return h;
}

void* by_name(const char* name) {
    void* p = reinterpret_cast<void*>(GetProcAddress(dll(), name));
    if (p == nullptr) fail(name, "export missing", 0);
    return p;
}

void* by_ordinal(int ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(dll(), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
}

uint32_t call_counting_pops(void* fn, const uintptr_t* args, uint32_t count, uint32_t* result) {
#if defined(_WIN64)
    uintptr_t a[8] = {};
    for (uint32_t i = 0; i < count && i < 8; ++i) a[i] = args[i];
    typedef uintptr_t (*Any)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    const uintptr_t r = reinterpret_cast<Any>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    if (result != nullptr) *result = static_cast<uint32_t>(r);
    return 0;
#else
    uint32_t r, n = count;
    void* f = fn;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%ebx,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%esp, %%edi\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(r), "+c"(n), "+d"(f)
        : "b"(args)
        : "esi", "edi", "memory", "cc");
    if (result != nullptr) *result = r;
    return n;
#endif
}

void* inaccessible_page() {
    void* p = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(p, 4096, PAGE_NOACCESS, &old);
    return p;
}

const char* serial_port() {
    const char* p = std::getenv("TARNIV_TEST_COM");
    return p != nullptr ? p : "COM5";
}

const char* memory_card_port() {
    const char* p = std::getenv("TARNIV_TEST_COM2");
    return p != nullptr ? p : "COM6";
}

const char* at1608_port() {
    const char* p = std::getenv("TARNIV_TEST_COM3");
    return p != nullptr ? p : "COM7";
}

const char* usb_port() {
    const char* p = std::getenv("TARNIV_TEST_USB");
    return p != nullptr ? p : "usb3";
}

}  // namespace wintest

int main() {
    int passed = 0, failed = 0;
    const char* filter = std::getenv("WINTEST_FILTER");
    for (wintest::Test* t = wintest::first; t != nullptr; t = t->next) {
        if (filter != nullptr && std::strstr(t->name, filter) == nullptr) continue;
        wintest::failures_in_test = 0;
        std::printf("[ RUN  ] %s\n", t->name);
        std::fflush(stdout);
        t->body();
        if (wintest::failures_in_test == 0) {
            ++passed;
            std::printf("[  OK  ] %s\n", t->name);
        } else {
            ++failed;
            std::printf("[ FAIL ] %s\n", t->name);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
