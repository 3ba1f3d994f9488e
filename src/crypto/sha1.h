// SPDX-License-Identifier: MIT
// SHA-1 (FIPS PUB 180-4), one-shot, with a portable compression function and,
// where the processor has them, one built on the SHA instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarniv::crypto {

enum class Sha1Engine {
    kAuto,          // the SHA instructions when the processor has them (see cpu.h), else portable
    kPortable,      // always the portable compression function
    kInstructions,  // the SHA instructions wherever the processor has them, else portable
};

// The digest context of one call: chaining words, bit count (low, high) and
// the partial block.
struct Sha1Context {
    uint32_t h[5];
    uint32_t bits_low;
    uint32_t bits_high;
    unsigned char block[64];
    void (*compress)(uint32_t h[5], const unsigned char* blocks, std::size_t count);
};

void sha1_start(Sha1Context& ctx, Sha1Engine engine = Sha1Engine::kAuto);
void sha1_absorb(Sha1Context& ctx, const unsigned char* data, std::size_t length);
void sha1_finish(Sha1Context& ctx, unsigned char digest[20]);

void sha1(const unsigned char* data, std::size_t length, unsigned char digest[20],
          Sha1Engine engine = Sha1Engine::kAuto);

// Whether kAuto runs on the SHA instructions on this processor.
bool sha1_has_instructions();
// Whether kInstructions does (TARNIV_CPU aside).
bool sha1_instructions_available();

}  // namespace tarniv::crypto
