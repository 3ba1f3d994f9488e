// SPDX-License-Identifier: MIT
// What the processor offers the crypto code, found once per process.
//
// Paths are chosen by cpuid feature bits (and, for the vector registers,
// by what the system saves on a context switch), never by maker or model.
// The choice is made on first use, before any thread could race for it,
// through a function-local static: afterwards it is read-only.
//
// TARNIV_CPU (read once, at that first use) turns paths off, to measure or
// test the others on a processor that has everything: a comma-separated list
// of
//   noavx512   no AVX-512 path (what a processor without AVX-512 runs)
//   noavx2     no AVX2 path
//   nosha      no SHA instructions
//   portable   all three: the portable code only
// Unknown words are ignored. Turning a path off never changes a result.
#pragma once

namespace tarniv::crypto {

struct CpuPaths {
    bool sha = false;          // SHA-1 on the SHA instructions (with SSSE3, SSE4.1)
    bool avx2 = false;         // 256-bit integer vectors, saved by the system
    bool avx512 = false;       // AVX-512 F and BW, saved by the system
    bool avx512_vbmi = false;  // AVX-512 VBMI byte permutes (implies avx512)
};

// What the processor has and the system saves, before TARNIV_CPU.
const CpuPaths& cpu_offers();
// What the crypto code uses: cpu_offers() less what TARNIV_CPU turns off.
const CpuPaths& cpu_paths();

// The processor's brand string with its family and model numbers, for
// benchmark reports.
const char* cpu_model();

}  // namespace tarniv::crypto
