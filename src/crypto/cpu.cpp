// SPDX-License-Identifier: MIT
#include "crypto/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TARNIV_CPU_X86 1
#include <cpuid.h>
#endif

namespace tarniv::crypto {
namespace {

#if TARNIV_CPU_X86

// XCR0: which register states the system saves (and so lets a program use).
unsigned long long xcr0() {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

// Features a path needs are combined here, so each flag set in the result can be acted on alone.
// If leaf 1 is unavailable, the default CpuPaths goes back untouched.
CpuPaths detect() {
    CpuPaths p;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return p;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19), osxsave = c & (1u << 27), avx = c & (1u << 28);
    unsigned b7 = 0, c7 = 0;
    // Leaf 7 is asked for only when the processor reports it; otherwise b7 and c7 stay zero and
    // every path that depends on them stays off.
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        b7 = b;
        c7 = c;
    }
    p.sha = ssse3 && sse41 && (b7 & (1u << 29));
    // XGETBV raises an invalid-opcode fault unless the system has set OSXSAVE, so that bit is
    // tested first. A zero mask then rules out both ymm and zmm.
    const unsigned long long saved = osxsave ? xcr0() : 0;
    const bool ymm = (saved & 0x6) == 0x6;      // SSE and AVX state
    const bool zmm = (saved & 0xE6) == 0xE6;    // and opmask, upper ZMM, high ZMM
    p.avx2 = avx && ymm && (b7 & (1u << 5));
    // Each level builds on the one before: avx512 implies avx2, and avx512_vbmi implies avx512.
    // restricted() keeps this order when it clears flags.
    p.avx512 = p.avx2 && zmm && (b7 & (1u << 16)) && (b7 & (1u << 30));  // F, BW
    p.avx512_vbmi = p.avx512 && (c7 & (1u << 1));
    return p;
}

#else

CpuPaths detect() { return {}; }

#endif

// Matches whole comma-separated words, case-sensitive and without trimming spaces. The length test
// stops prefixes from matching: "noavx" in the list does not count as "noavx2".
bool listed(const char* list, const char* word) {
    const std::size_t n = std::strlen(word);
    for (const char* p = list; *p;) {
        const char* end = p;
        while (*end && *end != ',') ++end;
        if (static_cast<std::size_t>(end - p) == n && std::strncmp(p, word, n) == 0) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// TARNIV_CPU can only clear flags, never add a path the processor lacks; unknown words are
// ignored.
CpuPaths restricted() {
    CpuPaths p = cpu_offers();
    const char* env = std::getenv("TARNIV_CPU");
    if (env == nullptr) return p;
    const bool portable = listed(env, "portable");
    if (portable || listed(env, "noavx512")) p.avx512 = p.avx512_vbmi = false;
    if (portable || listed(env, "noavx2")) p.avx2 = p.avx512 = p.avx512_vbmi = false;
    if (portable || listed(env, "nosha")) p.sha = false;
    return p;
}

}  // namespace

const CpuPaths& cpu_offers() {
    static const CpuPaths offers = detect();
    return offers;
}

// The environment is read once, on the first call; later changes to TARNIV_CPU have no effect.
const CpuPaths& cpu_paths() {
    static const CpuPaths paths = restricted();
    return paths;
}

const char* cpu_model() {
    static const struct Model {
        char text[96] = {};
        Model() {
#if TARNIV_CPU_X86
            char brand[49] = {};
            if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
                unsigned regs[12];
                // Three leaves of 16 bytes fill 48; the zeroed 49th byte of brand ends the string.
                for (unsigned i = 0; i < 3; ++i)
                    __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
                std::memcpy(brand, regs, 48);
            }
            const char* b = brand;
            while (*b == ' ') ++b;  // some brand strings are padded in front
            unsigned a = 0, ebx, c, d;
            __get_cpuid(1, &a, &ebx, &c, &d);
            // The displayed family and model fold in the extended fields.
            const unsigned family = ((a >> 8) & 15) == 15 ? 15 + ((a >> 20) & 255) : (a >> 8) & 15;
            // For example, signature 0x906EA has family 6, so the model is 0xE | 0x90 = 158.
            const unsigned model = ((a >> 8) & 15) >= 6 ? ((a >> 4) & 15) | ((a >> 12) & 0xF0) : (a >> 4) & 15;
            std::snprintf(text, sizeof text, "%s (family %u, model %u)", *b ? b : "x86", family, model);
#else
            std::snprintf(text, sizeof text, "(no cpuid on this architecture)");
#endif
        }
    } model;
    return model.text;
}

}  // namespace tarniv::crypto
