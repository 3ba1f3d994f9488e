// SPDX-License-Identifier: MIT
// The DES block engine behind DESsubkey/DEScrypt/DESdecrypt and the buffer
// and MAC calls.
//
// Two key forms exist. The exported schedule is 768 bytes: round keys K1..K16,
// 48 bytes each, one key bit (0 or 1) per byte; applications keep it and hand
// it back, so its layout never changes. Internally the engine runs on a packed
// form (`DesKey`): per round two 32-bit words holding the eight 6-bit key
// groups, already in the order the rounds use them, so that a round is two
// rotations, two XORs and eight lookups in combined S-box/permutation tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarniv::crypto {

inline constexpr std::size_t kDesScheduleBytes = 768;

enum class DesDirection { kDecipher = 0, kEncipher = 1 };

// Packed round keys in the order the rounds consume them (K16 first when
// deciphering). Word 2r holds groups 1, 3, 5, 7 of the round key, word 2r+1
// groups 2, 4, 6, 8, one group in the low six bits of each byte; word 2r is
// kept rotated left by four bits, as the rounds use it.
struct DesKey {
    uint32_t k[32];
};

// The exported schedule layout, written bit per byte as the standard states it.
void des_schedule(unsigned char schedule[kDesScheduleBytes], const unsigned char key[8]);

// How a schedule's bits are gathered into round keys. kAuto takes the best
// this processor offers (see cpu.h): an AVX-512 VBMI byte permute, else an
// AVX2 byte shuffle (x86-64 builds outside Windows), else sixteen bytes at a
// time with SSE2 into tables (x86-64), else eight with a multiplication
// (kPortable). Tests name each to hold them side by side; one this build or
// processor lacks runs as kPortable.
enum class DesGather { kAuto, kPortable, kTable, kAvx2, kAvx512 };

// Whether a gather runs as named here (kAuto always does).
bool des_gather_available(DesGather gather);
// The gather kAuto takes.
DesGather des_gather_in_use();

// Packs an exported schedule. Only bit 0 of every schedule byte is read.
void des_pack(const unsigned char* schedule, DesKey& packed, DesDirection direction,
              DesGather gather = DesGather::kAuto);

// Both directions of one key, packed.
void des_key(const unsigned char key[8], DesKey* encipher, DesKey* decipher);

// One block with an exported schedule: the engine behind DEScrypt and
// DESdecrypt. Output may alias input.
void des_block(const unsigned char* schedule, unsigned char* output, const unsigned char* input,
               DesDirection direction, DesGather gather = DesGather::kAuto);

// Which rounds bulk ECB runs on: kAuto takes sixteen blocks at a time in
// 512-bit registers where the processor has AVX-512 (x86-64 builds outside
// Windows, unless TARNIV_CPU turns it off), the portable rounds elsewhere
// and for what is left; kPortable always the portable rounds, kWide the wide
// ones wherever the processor has them (so that tests can hold them side by
// side).
enum class DesEngine { kAuto, kPortable, kWide };

// Whether kAuto runs the wide rounds on this processor.
bool des_has_wide_path();
// Whether an engine runs as named here (kWide only where the processor has it).
bool des_engine_available(DesEngine engine);

// Electronic codebook over whole blocks with packed keys; output may alias input.
void des_ecb(const DesKey& key, unsigned char* output, const unsigned char* input, std::size_t blocks,
             DesEngine engine = DesEngine::kAuto);
// Three keys applied one after the other (E-D-E or D-E-D by the keys given).
void des3_ecb(const DesKey& k1, const DesKey& k2, const DesKey& k3, unsigned char* output,
              const unsigned char* input, std::size_t blocks, DesEngine engine = DesEngine::kAuto);

// CBC-MAC chain: chain := E_K(chain XOR block) over whole blocks.
void des_cbc_mac(const DesKey& key, unsigned char chain[8], const unsigned char* data, std::size_t blocks);
// The same chain followed by chain := E_K1(D_K2(chain)) (the two-key final step).
void des_cbc_mac_retail(const DesKey& k1, const DesKey& k2_decipher, unsigned char chain[8],
                        const unsigned char* data, std::size_t blocks);

// The same operations for a call that brings a raw key: the key schedule is
// built while the first blocks already run (two-key triple DES: K1 = key[0..7],
// K2 = key[8..15]). Results equal the packed-key forms above.
void des_ecb_with_key(const unsigned char key[8], DesDirection direction, unsigned char* output,
                      const unsigned char* input, std::size_t blocks, DesEngine engine = DesEngine::kAuto);
// Encipher: E_K1(D_K2(E_K1(x))); decipher: D_K1(E_K2(D_K1(x))).
void des3_ecb_with_key(const unsigned char key[16], DesDirection direction, unsigned char* output,
                       const unsigned char* input, std::size_t blocks, DesEngine engine = DesEngine::kAuto);
void des_cbc_mac_with_key(const unsigned char key[8], unsigned char chain[8], const unsigned char* data,
                          std::size_t blocks);
void des_cbc_mac_retail_with_key(const unsigned char key[16], unsigned char chain[8], const unsigned char* data,
                                 std::size_t blocks);

}  // namespace tarniv::crypto
