// SPDX-License-Identifier: MIT
// DES (FIPS PUB 46-3) on packed round keys.
//
// The rounds run on 32-bit halves. The expansion E is never built: rotating R
// lines up every second 6-bit group of E(R) on a byte boundary, so one word
// (rotated once more) carries groups 1, 3, 5, 7 and the other groups 2, 4, 6, 8.
// Each group, with the two bits above it, indexes a table that already holds
// the S-box output moved through P (an SP table), so f(R, K) is eight lookups
// XORed together.
// The halves are kept rotated left by one bit throughout the rounds (the SP
// tables are built in that rotated form as well), which saves a rotation per
// round. IP and IP^-1 are done with the usual exchanges of bit groups between
// the halves.
//
// Several independent blocks go through the rounds side by side, so the
// lookups of one block overlap the dependency chain of the others. A call
// with a raw key (the buffer and MAC calls) builds its round keys from
// PC-1/PC-2 tables while its first blocks already run: one block's rounds are
// a dependency chain that leaves the execution units room for that work.
#include "crypto/endian.h"
#include "crypto/cpu.h"
#include "crypto/des.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The vector paths (wide rounds, vector schedule gathers) are built for
// x86-64 outside Windows: GCC does not realign the Windows stack beyond 16
// bytes, and 256- and 512-bit spills need 32 and 64. Which of them run is
// decided at run time (see cpu.h).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define TARNIV_DES_VECTOR 1
// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined value, which its own flow analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#include <bit>
#include <cstring>

// Forced inline: see "where the rounds take their keys from".
#define TARNIV_INLINE inline __attribute__((always_inline))

namespace tarniv::crypto {
namespace {

// ---- FIPS PUB 46-3 tables (1-based bit numbers, bit 1 = most significant) ----

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4, 15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7, 13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3, 15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4, 2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7, 5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6, 1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// SP[i][v]: S-box i+1 applied to the 6-bit group v (b1 = bit 5), its four bits
// placed where S(i+1) sits in the 32-bit S output, moved through P, and
// rotated left by one like the halves in the rounds.
constexpr std::array<std::array<uint32_t, 64>, 8> make_sp() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t s = static_cast<uint32_t>(kS[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p = 0;
            for (int j = 0; j < 32; ++j) p |= ((s >> (32 - kP[j])) & 1u) << (31 - j);
            sp[box][v] = (p << 1) | (p >> 31);
        }
    }
    return sp;
}

// The same tables indexed by a whole byte: the two bits above a group (its
// neighbours in the word) select copies of the 64 entries, so a lookup needs
// no mask on the round's critical path.
constexpr std::array<std::array<uint32_t, 256>, 8> make_sp_bytes() {
    const auto sp = make_sp();
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (int box = 0; box < 8; ++box)
        for (int v = 0; v < 256; ++v) t[box][v] = sp[box][v & 63];
    return t;
}

alignas(64) constexpr std::array<std::array<uint32_t, 256>, 8> kSp = make_sp_bytes();

// Exchanges the bits of a selected by (mask << shift) with the bits of b selected by mask.
inline void swap_bits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// IP, leaving both halves rotated left by one.
TARNIV_INLINE void initial_permutation(const unsigned char* in, uint32_t& l, uint32_t& r) {
    l = load_be32(in);
    r = load_be32(in + 4);
    swap_bits(l, r, 4, 0x0f0f0f0fu);
    swap_bits(l, r, 16, 0x0000ffffu);
    swap_bits(r, l, 2, 0x33333333u);
    swap_bits(r, l, 8, 0x00ff00ffu);
    swap_bits(l, r, 1, 0x55555555u);
    l = std::rotl(l, 1);
    r = std::rotl(r, 1);
}

// IP^-1 of the pre-output (left ‖ right), both given rotated left by one.
TARNIV_INLINE void final_permutation(uint32_t l, uint32_t r, unsigned char* out) {
    l = std::rotr(l, 1);
    r = std::rotr(r, 1);
    swap_bits(l, r, 1, 0x55555555u);
    swap_bits(r, l, 8, 0x00ff00ffu);
    swap_bits(r, l, 2, 0x33333333u);
    swap_bits(l, r, 16, 0x0000ffffu);
    swap_bits(l, r, 4, 0x0f0f0f0fu);
    store_be32(out, l);
    store_be32(out + 4, r);
}

// Bit 0 of eight schedule bytes (loaded little-endian) as eight bits, the
// first byte lowest: the multiplier moves bit 8i to bit 56 + i, and no two
// partial products meet, so nothing carries.
inline uint32_t gather_eight(uint64_t eight_bytes) {
    return static_cast<uint32_t>(((eight_bytes & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// ---- key schedule tables ------------------------------------------------------
//
// C and D are 28-bit integers with the standard's first bit highest. PC-1 is
// looked up by key byte (its seven key bits; the parity bit is not used) and
// gives C in the high and D in the low half of a 64-bit word. PC-2 is looked
// up by seven bits of C or D at a time and gives the round key's contribution
// already packed: groups 1, 3, 5, 7 in the low word, 2, 4, 6, 8 in the high
// word, as DesKey holds them.

// The packed key keeps its odd-group word rotated left by four (see feistel).
constexpr uint64_t odd_word_rotated(uint64_t k) {
    const uint32_t odd = static_cast<uint32_t>(k);
    return (k & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>((odd << 4) | (odd >> 28));
}

constexpr std::array<std::array<uint64_t, 128>, 8> make_pc1_table() {
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (int n = 0; n < 8; ++n) {
        for (int v = 0; v < 128; ++v) {
            uint64_t cd = 0;
            for (int b = 0; b < 7; ++b) {
                if (!((v >> (6 - b)) & 1)) continue;
                const int key_bit = 8 * n + b + 1;  // 1-based, bit 1 = msb of byte 0
                for (int j = 0; j < 56; ++j) {
                    if (kPc1[j] != key_bit) continue;
                    if (j < 28)
                        cd |= uint64_t{1} << (32 + 27 - j);
                    else
                        cd |= uint64_t{1} << (27 - (j - 28));
                }
            }
            t[n][v] = cd;
        }
    }
    return t;
}

// half 0: C feeds round key bits 1-24 (groups 1-4); half 1: D feeds 25-48.
constexpr std::array<std::array<uint64_t, 128>, 4> make_pc2_table(int half) {
    std::array<std::array<uint64_t, 128>, 4> t{};
    for (int chunk = 0; chunk < 4; ++chunk) {
        for (int v = 0; v < 128; ++v) {
            uint64_t out = 0;
            for (int b = 0; b < 7; ++b) {
                if (!((v >> b) & 1)) continue;
                const int index = 27 - (21 - 7 * chunk + b);  // 0-based position in C or D
                const int source = index + 1 + 28 * half;       // 1-based position in C || D
                for (int j = 0; j < 48; ++j) {
                    if (kPc2[j] != source) continue;
                    const int group = j / 6, within = 5 - j % 6;
                    const int shift = 24 - 8 * (group / 2) + within;
                    out |= (group % 2 == 0 ? uint64_t{1} << shift : uint64_t{1} << (32 + shift));
                }
            }
            t[chunk][v] = odd_word_rotated(out);
        }
    }
    return t;
}

constexpr std::array<int, 16> make_total_shift() {
    std::array<int, 16> t{};
    int total = 0;
    for (int r = 0; r < 16; ++r) {
        total += kShifts[r];
        t[r] = total % 28;
    }
    return t;
}

alignas(64) constexpr std::array<std::array<uint64_t, 128>, 8> kPc1Table = make_pc1_table();
alignas(64) constexpr std::array<std::array<uint64_t, 128>, 4> kPc2C = make_pc2_table(0);
alignas(64) constexpr std::array<std::array<uint64_t, 128>, 4> kPc2D = make_pc2_table(1);
constexpr std::array<int, 16> kTotalShift = make_total_shift();

// Four key bits as four schedule bytes, the highest bit first.
constexpr std::array<std::array<unsigned char, 4>, 16> make_nibble_bytes() {
    std::array<std::array<unsigned char, 4>, 16> t{};
    for (int v = 0; v < 16; ++v)
        for (int i = 0; i < 4; ++i) t[v][i] = static_cast<unsigned char>((v >> (3 - i)) & 1);
    return t;
}
constexpr std::array<std::array<unsigned char, 4>, 16> kNibbleBytes = make_nibble_bytes();

// kScheduleBits[j][v]: round key bits 8j+1 .. 8j+8, given as v with bit i for
// bit 8j+1+i, placed where the packed key words hold them (odd groups low,
// even groups high).
constexpr std::array<std::array<uint64_t, 256>, 6> make_schedule_bits() {
    std::array<std::array<uint64_t, 256>, 6> t{};
    for (int j = 0; j < 6; ++j) {
        for (int v = 0; v < 256; ++v) {
            uint64_t out = 0;
            for (int i = 0; i < 8; ++i) {
                if (!((v >> i) & 1)) continue;
                const int p = 8 * j + i;  // 0-based round key bit
                const int group = p / 6, within = 5 - p % 6;
                const int shift = 24 - 8 * (group / 2) + within;
                out |= group % 2 == 0 ? uint64_t{1} << shift : uint64_t{1} << (32 + shift);
            }
            t[j][v] = odd_word_rotated(out);
        }
    }
    return t;
}
alignas(64) constexpr std::array<std::array<uint64_t, 256>, 6> kScheduleBits = make_schedule_bits();

inline uint64_t load_le64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The compiler re-chains a tree of XORs into one long line; an empty asm
// that claims to change the value keeps a partial result whole.
inline uint32_t kept_apart(uint32_t v) {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// L XOR f(R, K) for R given rotated left by one (and L likewise).
// Groups 1, 3, 5, 7 of E(R) line up on bytes of R rotated right by four; the
// packed key holds their word rotated the other way, so the XOR comes first
// and each index is one shift (or rotation) and a byte away from it.
TARNIV_INLINE uint32_t feistel_into(uint32_t l, uint32_t r, uint32_t k_odd, uint32_t k_even) {
    const uint32_t x = r ^ k_odd;   // groups 1, 3, 5, 7, rotated left by four
    const uint32_t b = r ^ k_even;  // groups 2, 4, 6, 8
    // A balanced tree of XORs: a chain of seven would sit on the rounds' path.
    // L joins the two lookups whose indexes take one operation (the top and
    // the bottom byte), which come back a cycle before the others: the tree
    // then has nine leaves and still only three levels behind the lookups.
    const uint32_t s28 = kept_apart(l ^ kSp[1][b >> 24] ^ kSp[7][static_cast<uint8_t>(b)]);
    const uint32_t s13 = kept_apart(kSp[0][static_cast<uint8_t>(std::rotl(x, 4))] ^ kSp[2][static_cast<uint8_t>(x >> 20)]);
    const uint32_t s57 = kept_apart(kSp[4][static_cast<uint8_t>(x >> 12)] ^ kSp[6][static_cast<uint8_t>(x >> 4)]);
    const uint32_t s46 = kept_apart(kSp[3][static_cast<uint8_t>(b >> 16)] ^ kSp[5][static_cast<uint8_t>(b >> 8)]);
    return kept_apart(s28 ^ s13) ^ kept_apart(s57 ^ s46);
}

// ---- where the rounds take their keys from ------------------------------------
//
// A key source gives the round key of processing step i (0..15) as the two
// packed words. Sources that build the key as they go let a short call run
// its key schedule in the shadow of the rounds: the rounds are one long
// dependency chain with execution units to spare, and the round keys do not
// depend on it.
//
// The sources and the rounds are all forced inline into the function that
// runs them, with the processing direction a template argument: the halves
// then stay in registers and every round's shifts are constants. (Called out
// of line, the rounds took the halves through pointers, and a source that
// writes the key it builds does so through a uint32_t pointer as well: the
// compiler had to assume the two could meet and kept the halves in memory,
// storing and reloading them around every key store, a store-to-load round
// trip on the dependency chain of every round. Some processors pay far more
// for that round trip than others.)

// A packed key, already in processing order.
struct PackedKeys {
    const uint32_t* k;
    TARNIV_INLINE void operator()(int i, uint32_t& odd, uint32_t& even) const {
        odd = k[2 * i];
        even = k[2 * i + 1];
    }
};

// C0 and D0 from the key, each held twice side by side (C0 ‖ C0 in 56 bits),
// so that a left rotation by s is one right shift by 28 - s; the PC-2 lookups
// below take only the low 28 bits.
struct Halves {
    uint64_t cc, dd;
};

TARNIV_INLINE Halves pc1(const unsigned char key[8]) {
    uint64_t cd = 0;
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) cd |= kPc1Table[n][key[n] >> 1];
    const uint64_t c = cd >> 32, d = cd & 0x0FFFFFFFu;
    return {c << 28 | c, d << 28 | d};
}

// Round key `round` (0-based): C and D rotated by the round's total shift,
// then PC-2 by seven bits at a time.
TARNIV_INLINE void round_key(const Halves& h, int round, uint32_t& odd, uint32_t& even) {
    const int s = 28 - kTotalShift[round];
    const uint32_t c = static_cast<uint32_t>(h.cc >> s), d = static_cast<uint32_t>(h.dd >> s);
    const uint64_t k = kPc2C[0][(c >> 21) & 127] | kPc2C[1][(c >> 14) & 127] | kPc2C[2][(c >> 7) & 127] |
                       kPc2C[3][c & 127] | kPc2D[0][(d >> 21) & 127] | kPc2D[1][(d >> 14) & 127] |
                       kPc2D[2][(d >> 7) & 127] | kPc2D[3][d & 127];
    odd = static_cast<uint32_t>(k);
    even = static_cast<uint32_t>(k >> 32);
}

// Round keys built from the key as the rounds ask for them (K16 first when
// deciphering); with Keep, also written to `kept` in processing order, so
// that later blocks run on the packed key.
template <bool Keep, bool Decipher>
struct KeyRounds {
    Halves halves;
    uint32_t* kept;
    TARNIV_INLINE void operator()(int i, uint32_t& odd, uint32_t& even) const {
        round_key(halves, Decipher ? 15 - i : i, odd, even);
        if constexpr (Keep) {
            kept[2 * i] = odd;
            kept[2 * i + 1] = even;
        }
    }
};

// ---- gathering a round key from the exported schedule ----------------------------
//
// Each gather turns one 48-byte round key (bit 0 of each byte) into the two
// packed words, the odd-group word low, the even-group word high.

// Bit 0 of each of eight schedule bytes makes an index (first byte lowest)
// into a table that holds those eight round key bits already packed; a
// multiplication gathers the eight bits.
struct GatherPortable {
    static TARNIV_INLINE uint64_t round(const unsigned char* rk) {
        uint64_t k = 0;
        for (int j = 0; j < 6; ++j) k |= kScheduleBits[j][gather_eight(load_le64(rk + 8 * j))];
        return k;
    }
};

#if defined(__SSE2__)
// The same tables, the bits taken sixteen bytes at a time with a byte mask.
struct GatherTable {
    static TARNIV_INLINE uint64_t round(const unsigned char* rk) {
        uint64_t k = 0;
        for (int j = 0; j < 3; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * j));
            const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)));
            k |= kScheduleBits[2 * j][m & 0xFF] | kScheduleBits[2 * j + 1][m >> 8];
        }
        return k;
    }
};
#endif

// Where a byte shuffle can place every schedule byte, no table is needed: the
// bytes are put in the order of the packed word's bits (a zero byte for the
// two unused bits above each group) and their bit 0 read off as one mask.
// Bit p of a packed word before the odd word's rotation: byte p / 8 holds
// group kGroupOfByte[word][p / 8], bit p % 8 < 6 of it is schedule byte
// 6 * group + 5 - p % 8.
constexpr int kGroupOfByte[2][4] = {{6, 4, 2, 0}, {7, 5, 3, 1}};  // odd-group word, even-group word

// -1 where bit p is one of the unused two above a group.
constexpr int schedule_byte_of_bit(int word, int p) {
    return p % 8 < 6 ? 6 * kGroupOfByte[word][p / 8] + 5 - p % 8 : -1;
}

#if TARNIV_DES_VECTOR
#define TARNIV_AVX2 __attribute__((target("avx2")))
#define TARNIV_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#define TARNIV_AVX512_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

// 256 bits: the mask's low sixteen bits come from the low lane, the high
// sixteen from the high lane, and a shuffle stays within its lane. With the
// lanes of the first load holding schedule bytes 0-15 and 16-31 and those of
// the second 16-31 and 32-47, the low lane can reach every byte of the word's
// upper half (groups 0-3 lie in bytes 0-23) and the high lane every byte of
// its lower half (groups 4-7 in bytes 24-47): each lane builds the other's
// half, and a rotation by sixteen puts the halves back.
struct Avx2Masks {
    alignas(32) unsigned char first[2][32];   // per word: from the load at byte 0
    alignas(32) unsigned char second[2][32];  // per word: from the load at byte 16
};

constexpr Avx2Masks make_avx2_masks() {
    Avx2Masks m{};
    for (int word = 0; word < 2; ++word) {
        for (int q = 0; q < 32; ++q) {
            // Byte q of the vector is mask bit q: word bit q + 16 from the low lane, q - 16 from the high.
            const int p = q < 16 ? q + 16 : q - 16;
            const int s = schedule_byte_of_bit(word, p);
            const int first_base = q < 16 ? 0 : 16, second_base = q < 16 ? 16 : 32;
            m.first[word][q] = s >= first_base && s < first_base + 16 ? static_cast<unsigned char>(s - first_base) : 0x80;
            m.second[word][q] = s >= second_base && s < second_base + 16 && !(s >= first_base && s < first_base + 16)
                                    ? static_cast<unsigned char>(s - second_base)
                                    : 0x80;
        }
    }
    return m;
}
constexpr Avx2Masks kAvx2Masks = make_avx2_masks();

struct GatherAvx2 {
    static TARNIV_AVX2 inline uint64_t round(const unsigned char* rk) {
        const __m256i first = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rk)), 7);
        const __m256i second = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rk + 16)), 7);
        uint32_t w[2];
        for (int word = 0; word < 2; ++word) {
            const __m256i a = _mm256_shuffle_epi8(first, _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2Masks.first[word])));
            const __m256i b = _mm256_shuffle_epi8(second, _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2Masks.second[word])));
            w[word] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(a, b)));
        }
        const uint32_t odd = std::rotl(w[0], 16 + 4), even = std::rotl(w[1], 16);
        return static_cast<uint64_t>(even) << 32 | odd;
    }
};

// AVX-512 VBMI: one permute of the whole 48-byte round key (loaded under a
// mask, so the last round reads nothing past the schedule) lays out both
// words, a byte test reads bit 0 of all 64 positions at once.
struct VbmiIndex {
    alignas(64) unsigned char index[64];
    uint64_t used;  // positions that hold a key bit
};

constexpr VbmiIndex make_vbmi_index() {
    VbmiIndex v{};
    for (int q = 0; q < 64; ++q) {
        const int s = schedule_byte_of_bit(q / 32, q % 32);
        v.index[q] = static_cast<unsigned char>(s < 0 ? 0 : s);
        if (s >= 0) v.used |= uint64_t{1} << q;
    }
    return v;
}
constexpr VbmiIndex kVbmiIndex = make_vbmi_index();

struct GatherVbmi {
    static TARNIV_AVX512_VBMI inline uint64_t round(const unsigned char* rk) {
        const __m512i bytes = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, rk);
        const __m512i placed = _mm512_permutexvar_epi8(_mm512_load_si512(kVbmiIndex.index), bytes);
        const uint64_t k = _mm512_mask_test_epi8_mask(kVbmiIndex.used, placed, _mm512_set1_epi8(1));
        const uint32_t odd = std::rotl(static_cast<uint32_t>(k), 4);
        return (k & 0xFFFFFFFF00000000ull) | odd;
    }
};
#endif

// Round keys gathered from an exported schedule as the rounds ask for them.
template <bool Decipher, class Gather>
struct ScheduleRounds {
    const unsigned char* schedule;
    TARNIV_INLINE void operator()(int i, uint32_t& odd, uint32_t& even) const {
        const uint64_t k = Gather::round(schedule + 48 * (Decipher ? 15 - i : i));
        odd = static_cast<uint32_t>(k);
        even = static_cast<uint32_t>(k >> 32);
    }
};

// ---- the rounds -------------------------------------------------------------------

// Sixteen rounds on N blocks at once, in a loop of two rounds. Afterwards
// (l, r) hold (L16, R16); the pre-output of the standard is r ‖ l.
//
// Not written out: sixteen rounds written out for every kind of call are more
// code than the processor keeps decoded, and whether a call's code then stays
// in that cache hangs on where the linker happens to put it, so the same call
// ran at half its speed in one build and at full speed in another. A loop of
// two rounds is small enough to stay there wherever it lies.
template <int N, class Keys>
TARNIV_INLINE void rounds(const Keys& keys, uint32_t* l, uint32_t* r) {
#pragma GCC unroll 1
    for (int i = 0; i < 16; i += 2) {
        uint32_t odd, even;
        keys(i, odd, even);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) l[n] = feistel_into(l[n], r[n], odd, even);
        keys(i + 1, odd, even);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) r[n] = feistel_into(r[n], l[n], odd, even);
    }
}

template <int N>
TARNIV_INLINE void rounds(const DesKey& key, uint32_t* l, uint32_t* r) {
    rounds<N>(PackedKeys{key.k}, l, r);
}

// Blocks kept in flight by the ECB loops: enough to hide the lookup latency
// without running out of registers.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr int kLanes = 6;
#else
constexpr int kLanes = 2;
#endif

template <int N, class Keys>
TARNIV_INLINE void ecb_group(const Keys& keys, unsigned char* out, const unsigned char* in) {
    uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) initial_permutation(in + 8 * n, l[n], r[n]);
    rounds<N>(keys, l, r);
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) final_permutation(r[n], l[n], out + 8 * n);
}

template <int N, class K1, class K2, class K3>
TARNIV_INLINE void ecb3_group(const K1& k1, const K2& k2, const K3& k3, unsigned char* out, const unsigned char* in) {
    uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) initial_permutation(in + 8 * n, l[n], r[n]);
    // IP^-1 then IP between the stages cancel; only the halves change places.
    rounds<N>(k1, l, r);
    rounds<N>(k2, r, l);
    rounds<N>(k3, l, r);
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) final_permutation(r[n], l[n], out + 8 * n);
}

}  // namespace

void des_key(const unsigned char key[8], DesKey* encipher, DesKey* decipher) {
    const Halves halves = pc1(key);
#pragma GCC unroll 16
    for (int round = 0; round < 16; ++round) {
        uint32_t odd, even;
        round_key(halves, round, odd, even);
        if (encipher) {
            encipher->k[2 * round] = odd;
            encipher->k[2 * round + 1] = even;
        }
        if (decipher) {
            decipher->k[30 - 2 * round] = odd;
            decipher->k[31 - 2 * round] = even;
        }
    }
}

void des_schedule(unsigned char schedule[kDesScheduleBytes], const unsigned char key[8]) {
    DesKey packed;
    des_key(key, &packed, nullptr);
    for (int round = 0; round < 16; ++round) {
        const uint32_t odd = std::rotr(packed.k[2 * round], 4), even = packed.k[2 * round + 1];
        // The 48 round key bits, K bit 1 highest: groups 1..8 of six bits.
        uint64_t bits = 0;
        for (int g = 0; g < 4; ++g) {
            const int shift = 24 - 8 * g;
            bits = (bits << 12) | ((odd >> shift) & 63) << 6 | ((even >> shift) & 63);
        }
        unsigned char* rk = schedule + 48 * round;
        for (int nibble = 0; nibble < 12; ++nibble)
            std::memcpy(rk + 4 * nibble, kNibbleBytes[(bits >> (44 - 4 * nibble)) & 15].data(), 4);
    }
}

namespace {

// ---- one block on an exported schedule, per gather ------------------------------

template <class Gather, bool Decipher>
TARNIV_INLINE void schedule_block(const unsigned char* schedule, unsigned char* output, const unsigned char* input) {
    // The schedule is gathered round by round beside the rounds themselves,
    // so the caller's layout costs next to nothing over a packed key.
    ecb_group<1>(ScheduleRounds<Decipher, Gather>{schedule}, output, input);
}

template <class Gather, bool Decipher>
TARNIV_INLINE void schedule_pack(const unsigned char* schedule, DesKey& packed) {
    const ScheduleRounds<Decipher, Gather> keys{schedule};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) keys(i, packed.k[2 * i], packed.k[2 * i + 1]);
}

using BlockFn = void (*)(const unsigned char*, unsigned char*, const unsigned char*);
using PackFn = void (*)(const unsigned char*, DesKey&);

template <class Gather>
struct GatherFns {
    static void encipher(const unsigned char* s, unsigned char* o, const unsigned char* i) {
        schedule_block<Gather, false>(s, o, i);
    }
    static void decipher(const unsigned char* s, unsigned char* o, const unsigned char* i) {
        schedule_block<Gather, true>(s, o, i);
    }
    static void pack_encipher(const unsigned char* s, DesKey& k) { schedule_pack<Gather, false>(s, k); }
    static void pack_decipher(const unsigned char* s, DesKey& k) { schedule_pack<Gather, true>(s, k); }
};

#if TARNIV_DES_VECTOR
// The vector gathers: the whole block, rounds included, is compiled for the
// instructions the gather needs (flatten inlines every part into it, so no
// part built for the baseline instruction set stands between them).
#define TARNIV_VECTOR_FNS(Name, Target)                                                                     \
    struct Name##Fns {                                                                                      \
        static Target __attribute__((flatten)) void encipher(const unsigned char* s, unsigned char* o,      \
                                                             const unsigned char* i) {                      \
            schedule_block<Gather##Name, false>(s, o, i);                                                   \
        }                                                                                                   \
        static Target __attribute__((flatten)) void decipher(const unsigned char* s, unsigned char* o,      \
                                                             const unsigned char* i) {                      \
            schedule_block<Gather##Name, true>(s, o, i);                                                    \
        }                                                                                                   \
        static Target __attribute__((flatten)) void pack_encipher(const unsigned char* s, DesKey& k) {      \
            schedule_pack<Gather##Name, false>(s, k);                                                       \
        }                                                                                                   \
        static Target __attribute__((flatten)) void pack_decipher(const unsigned char* s, DesKey& k) {      \
            schedule_pack<Gather##Name, true>(s, k);                                                        \
        }                                                                                                   \
    };
TARNIV_VECTOR_FNS(Avx2, TARNIV_AVX2)
TARNIV_VECTOR_FNS(Vbmi, TARNIV_AVX512_VBMI)
#undef TARNIV_VECTOR_FNS
#endif

struct GatherChoice {
    DesGather gather;
    BlockFn encipher, decipher;
    PackFn pack_encipher, pack_decipher;
};

template <class Fns>
constexpr GatherChoice choice(DesGather g) {
    return {g, Fns::encipher, Fns::decipher, Fns::pack_encipher, Fns::pack_decipher};
}

// The functions of a gather; the portable one for a gather this build or
// processor lacks (des_gather_available tells them apart).
GatherChoice gather_fns(DesGather gather) {
    const CpuPaths& cpu = cpu_paths();
    if (gather == DesGather::kAuto) {
#if TARNIV_DES_VECTOR
        if (cpu.avx512_vbmi) return choice<VbmiFns>(DesGather::kAvx512);
        if (cpu.avx2) return choice<Avx2Fns>(DesGather::kAvx2);
#endif
        gather = DesGather::kTable;
    }
    switch (gather) {
#if TARNIV_DES_VECTOR
        case DesGather::kAvx512:
            if (cpu_offers().avx512_vbmi) return choice<VbmiFns>(gather);
            break;
        case DesGather::kAvx2:
            if (cpu_offers().avx2) return choice<Avx2Fns>(gather);
            break;
#endif
#if defined(__SSE2__)
        case DesGather::kTable:
            return choice<GatherFns<GatherTable>>(gather);
#endif
        default:
            break;
    }
    (void)cpu;
    return choice<GatherFns<GatherPortable>>(DesGather::kPortable);
}

const GatherChoice& auto_gather() {
    static const GatherChoice chosen = gather_fns(DesGather::kAuto);
    return chosen;
}

}  // namespace

bool des_gather_available(DesGather gather) {
    return gather == DesGather::kAuto || gather_fns(gather).gather == gather;
}

DesGather des_gather_in_use() { return auto_gather().gather; }

void des_pack(const unsigned char* schedule, DesKey& packed, DesDirection direction, DesGather gather) {
    const GatherChoice g = gather == DesGather::kAuto ? auto_gather() : gather_fns(gather);
    (direction == DesDirection::kDecipher ? g.pack_decipher : g.pack_encipher)(schedule, packed);
}

void des_block(const unsigned char* schedule, unsigned char* output, const unsigned char* input,
               DesDirection direction, DesGather gather) {
    if (gather == DesGather::kAuto) {
        const GatherChoice& g = auto_gather();
        (direction == DesDirection::kDecipher ? g.decipher : g.encipher)(schedule, output, input);
        return;
    }
    const GatherChoice g = gather_fns(gather);
    (direction == DesDirection::kDecipher ? g.decipher : g.encipher)(schedule, output, input);
}

namespace {

// ---- sixteen blocks at once in 512-bit registers ------------------------------
//
// Where the processor has AVX-512 (see cpu.h), sixteen blocks go through the rounds in the lanes of
// one register. An S-box lookup is two two-register permutes over the 64
// entries of its SP table (32 entries each, the index's low five bits) and a
// blend on the index's sixth bit, so the tables never leave the registers'
// reach and no lane waits on memory. The halves, the rotations and the key
// words are those of the scalar rounds above.

#if TARNIV_DES_VECTOR

#define TARNIV_WIDE __attribute__((target("avx512f,avx512bw")))

alignas(64) constexpr std::array<std::array<uint32_t, 64>, 8> kSp64 = make_sp();

struct WideTables {
    __m512i t[8][4];
};

TARNIV_WIDE inline void wide_tables(WideTables& w) {
    for (int box = 0; box < 8; ++box)
        for (int q = 0; q < 4; ++q) w.t[box][q] = _mm512_load_si512(kSp64[box].data() + 16 * q);
}

template <int Shift>
TARNIV_WIDE inline void wide_swap(__m512i& a, __m512i& b, uint32_t mask) {
    const __m512i t = _mm512_and_si512(_mm512_xor_si512(_mm512_srli_epi32(a, Shift), b),
                                       _mm512_set1_epi32(static_cast<int>(mask)));
    b = _mm512_xor_si512(b, t);
    a = _mm512_xor_si512(a, _mm512_slli_epi32(t, Shift));
}

TARNIV_WIDE inline __m512i wide_lookup(const WideTables& w, int box, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi32(w.t[box][0], index, w.t[box][1]);
    const __m512i high = _mm512_permutex2var_epi32(w.t[box][2], index, w.t[box][3]);
    return _mm512_mask_blend_epi32(_mm512_test_epi32_mask(index, _mm512_set1_epi32(0x20)), low, high);
}

TARNIV_WIDE inline __m512i wide_feistel(const WideTables& w, __m512i r, uint32_t k_odd, uint32_t k_even) {
    const __m512i x = _mm512_xor_si512(r, _mm512_set1_epi32(static_cast<int>(k_odd)));
    const __m512i b = _mm512_xor_si512(r, _mm512_set1_epi32(static_cast<int>(k_even)));
    const __m512i s1 = wide_lookup(w, 0, _mm512_rol_epi32(x, 4));
    const __m512i s3 = wide_lookup(w, 2, _mm512_srli_epi32(x, 20));
    const __m512i s5 = wide_lookup(w, 4, _mm512_srli_epi32(x, 12));
    const __m512i s7 = wide_lookup(w, 6, _mm512_srli_epi32(x, 4));
    const __m512i s2 = wide_lookup(w, 1, _mm512_srli_epi32(b, 24));
    const __m512i s4 = wide_lookup(w, 3, _mm512_srli_epi32(b, 16));
    const __m512i s6 = wide_lookup(w, 5, _mm512_srli_epi32(b, 8));
    const __m512i s8 = wide_lookup(w, 7, b);
    // Three-way XORs.
    const __m512i a = _mm512_ternarylogic_epi32(s1, s2, s3, 0x96);
    const __m512i c = _mm512_ternarylogic_epi32(s4, s5, s6, 0x96);
    return _mm512_ternarylogic_epi32(a, c, _mm512_xor_si512(s7, s8), 0x96);
}

TARNIV_WIDE inline void wide_rounds(const WideTables& w, const DesKey& key, __m512i& l, __m512i& r) {
    for (int i = 0; i < 16; i += 2) {
        l = _mm512_xor_si512(l, wide_feistel(w, r, key.k[2 * i], key.k[2 * i + 1]));
        r = _mm512_xor_si512(r, wide_feistel(w, l, key.k[2 * i + 2], key.k[2 * i + 3]));
    }
}

// Sixteen blocks in: L and R of each in its lane, after IP, rotated left by one.
TARNIV_WIDE inline void wide_load(const unsigned char* in, __m512i& l, __m512i& r) {
    const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i byte_order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    l = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(a, even, b), byte_order);
    r = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(a, odd, b), byte_order);
    wide_swap<4>(l, r, 0x0f0f0f0fu);
    wide_swap<16>(l, r, 0x0000ffffu);
    wide_swap<2>(r, l, 0x33333333u);
    wide_swap<8>(r, l, 0x00ff00ffu);
    wide_swap<1>(l, r, 0x55555555u);
    l = _mm512_rol_epi32(l, 1);
    r = _mm512_rol_epi32(r, 1);
}

// IP^-1 of the pre-output (l ‖ r, rotated left by one) and sixteen blocks out.
TARNIV_WIDE inline void wide_store(__m512i l, __m512i r, unsigned char* out) {
    l = _mm512_ror_epi32(l, 1);
    r = _mm512_ror_epi32(r, 1);
    wide_swap<1>(l, r, 0x55555555u);
    wide_swap<8>(r, l, 0x00ff00ffu);
    wide_swap<2>(r, l, 0x33333333u);
    wide_swap<16>(l, r, 0x0000ffffu);
    wide_swap<4>(l, r, 0x0f0f0f0fu);
    const __m512i byte_order = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
    l = _mm512_shuffle_epi8(l, byte_order);
    r = _mm512_shuffle_epi8(r, byte_order);
    const __m512i first = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i second = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi32(l, first, r));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi32(l, second, r));
}

TARNIV_WIDE void wide_ecb(const DesKey& key, unsigned char* out, const unsigned char* in, std::size_t groups) {
    WideTables w;
    wide_tables(w);
    for (; groups > 0; --groups, in += 128, out += 128) {
        __m512i l, r;
        wide_load(in, l, r);
        wide_rounds(w, key, l, r);
        wide_store(r, l, out);
    }
}

TARNIV_WIDE void wide_ecb3(const DesKey& k1, const DesKey& k2, const DesKey& k3, unsigned char* out,
                           const unsigned char* in, std::size_t groups) {
    WideTables w;
    wide_tables(w);
    for (; groups > 0; --groups, in += 128, out += 128) {
        __m512i l, r;
        wide_load(in, l, r);
        wide_rounds(w, k1, l, r);
        wide_rounds(w, k2, r, l);
        wide_rounds(w, k3, l, r);
        wide_store(r, l, out);
    }
}

bool wide_in_use(DesEngine engine) {
    if (engine == DesEngine::kWide) return cpu_offers().avx512;
    return engine == DesEngine::kAuto && cpu_paths().avx512;
}

#else

bool wide_in_use(DesEngine) { return false; }

#endif

}  // namespace

bool des_has_wide_path() { return wide_in_use(DesEngine::kAuto); }

bool des_engine_available(DesEngine engine) { return engine != DesEngine::kWide || wide_in_use(engine); }

void des_ecb(const DesKey& key, unsigned char* output, const unsigned char* input, std::size_t blocks,
             [[maybe_unused]] DesEngine engine) {
#if TARNIV_DES_VECTOR
    if (blocks >= 16 && wide_in_use(engine)) {
        const std::size_t groups = blocks / 16;
        wide_ecb(key, output, input, groups);
        blocks -= 16 * groups;
        input += 128 * groups;
        output += 128 * groups;
    }
#endif
    for (; blocks >= kLanes; blocks -= kLanes, input += 8 * kLanes, output += 8 * kLanes)
        ecb_group<kLanes>(key, output, input);
    for (; blocks >= 2; blocks -= 2, input += 16, output += 16) ecb_group<2>(key, output, input);
    if (blocks) ecb_group<1>(PackedKeys{key.k}, output, input);
}

void des3_ecb(const DesKey& k1, const DesKey& k2, const DesKey& k3, unsigned char* output,
              const unsigned char* input, std::size_t blocks, [[maybe_unused]] DesEngine engine) {
#if TARNIV_DES_VECTOR
    if (blocks >= 16 && wide_in_use(engine)) {
        const std::size_t groups = blocks / 16;
        wide_ecb3(k1, k2, k3, output, input, groups);
        blocks -= 16 * groups;
        input += 128 * groups;
        output += 128 * groups;
    }
#endif
    for (; blocks >= kLanes; blocks -= kLanes, input += 8 * kLanes, output += 8 * kLanes)
        ecb3_group<kLanes>(k1, k2, k3, output, input);
    for (; blocks >= 2; blocks -= 2, input += 16, output += 16) ecb3_group<2>(k1, k2, k3, output, input);
    if (blocks) ecb3_group<1>(PackedKeys{k1.k}, PackedKeys{k2.k}, PackedKeys{k3.k}, output, input);
}

namespace {

// The chain stays in the permuted domain: IP is linear, so
// IP(chain XOR block) = IP(chain) XOR IP(block), and only the rounds are on
// the chain's critical path; IP of the next block is independent of it.
// On return (a, b) is the pre-output of the last block.
template <class Keys>
TARNIV_INLINE void mac_chain(const Keys& keys, uint32_t& a, uint32_t& b, const unsigned char* data,
                             std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 8) {
        uint32_t ml, mr;
        initial_permutation(data, ml, mr);
        uint32_t l = a ^ ml, r = b ^ mr;
        rounds<1>(keys, &l, &r);
        a = r;
        b = l;
    }
}

// The first block of a chain on a raw key: it builds K beside its rounds and
// keeps it for the others.
//
// Each group that builds its key is a function of its own: beside another
// branch that builds the same key (one block or two, say), the compiler
// hoists the key schedule above the branch, and all sixteen round keys are
// then made, and spilled, before the first round may start.
#define TARNIV_APART __attribute__((noinline))

TARNIV_APART void mac_first_block(const unsigned char key[8], DesKey& kept, uint32_t& a, uint32_t& b,
                                  const unsigned char* data) {
    mac_chain(KeyRounds<true, false>{pc1(key), kept.k}, a, b, data, 1);
}

TARNIV_INLINE void mac_chain_with_key(const unsigned char key[8], DesKey& kept, uint32_t& a, uint32_t& b,
                                      const unsigned char* data, std::size_t blocks) {
    if (blocks == 0) {
        des_key(key, &kept, nullptr);
        return;
    }
    mac_first_block(key, kept, a, b, data);
    mac_chain(PackedKeys{kept.k}, a, b, data + 8, blocks - 1);
}

// The first group of a call whose key is being built: one or two blocks run
// on the key sources, the rest on the packed key. Two are all the registers
// hold beside a key in the making; more would gain nothing either, since
// with three or more blocks in flight the rounds are bound by throughput, not
// by their chain, and the key costs the same built before or beside them.
template <int N, bool Decipher>
TARNIV_APART void single_first(const unsigned char key[8], DesKey& kept, unsigned char* output,
                               const unsigned char* input) {
    ecb_group<N>(KeyRounds<true, Decipher>{pc1(key), kept.k}, output, input);
}

template <bool Decipher>
TARNIV_INLINE void single_with_key(const unsigned char key[8], unsigned char* output, const unsigned char* input,
                                   std::size_t blocks, DesEngine engine) {
    DesKey kept;
    const std::size_t done = blocks >= 2 ? 2 : 1;
    if (done == 2)
        single_first<2, Decipher>(key, kept, output, input);
    else
        single_first<1, Decipher>(key, kept, output, input);
    if (done < blocks) des_ecb(kept, output + 8 * done, input + 8 * done, blocks - done, engine);
}

// Encipher E_K1(D_K2(E_K1(x))), decipher D_K1(E_K2(D_K1(x))). K2 is begun
// only when its stage is: begun at the start, its halves would hold two
// registers through the first stage and push the blocks out.
template <int N, bool Decipher>
TARNIV_APART void triple_first(const unsigned char key[16], DesKey& kept1, DesKey& kept2, unsigned char* output,
                               const unsigned char* input) {
    uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) initial_permutation(input + 8 * n, l[n], r[n]);
    rounds<N>(KeyRounds<true, Decipher>{pc1(key), kept1.k}, l, r);
    rounds<N>(KeyRounds<true, !Decipher>{pc1(key + 8), kept2.k}, r, l);
    rounds<N>(PackedKeys{kept1.k}, l, r);
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) final_permutation(r[n], l[n], output + 8 * n);
}

template <bool Decipher>
TARNIV_INLINE void triple_with_key(const unsigned char key[16], unsigned char* output, const unsigned char* input,
                                   std::size_t blocks, DesEngine engine) {
    DesKey kept1, kept2;
    const std::size_t done = blocks >= 2 ? 2 : 1;
    if (done == 2)
        triple_first<2, Decipher>(key, kept1, kept2, output, input);
    else
        triple_first<1, Decipher>(key, kept1, kept2, output, input);
    if (done < blocks) des3_ecb(kept1, kept2, kept1, output + 8 * done, input + 8 * done, blocks - done, engine);
}

}  // namespace

void des_ecb_with_key(const unsigned char key[8], DesDirection direction, unsigned char* output,
                      const unsigned char* input, std::size_t blocks, DesEngine engine) {
    if (blocks == 0) return;
    if (direction == DesDirection::kDecipher)
        single_with_key<true>(key, output, input, blocks, engine);
    else
        single_with_key<false>(key, output, input, blocks, engine);
}

void des3_ecb_with_key(const unsigned char key[16], DesDirection direction, unsigned char* output,
                       const unsigned char* input, std::size_t blocks, DesEngine engine) {
    if (blocks == 0) return;
    if (direction == DesDirection::kDecipher)
        triple_with_key<true>(key, output, input, blocks, engine);
    else
        triple_with_key<false>(key, output, input, blocks, engine);
}

void des_cbc_mac(const DesKey& key, unsigned char chain[8], const unsigned char* data, std::size_t blocks) {
    uint32_t a, b;
    initial_permutation(chain, a, b);
    mac_chain(PackedKeys{key.k}, a, b, data, blocks);
    final_permutation(a, b, chain);
}

void des_cbc_mac_retail(const DesKey& k1, const DesKey& k2_decipher, unsigned char chain[8],
                        const unsigned char* data, std::size_t blocks) {
    uint32_t a, b;
    initial_permutation(chain, a, b);
    mac_chain(PackedKeys{k1.k}, a, b, data, blocks);
    rounds<1>(k2_decipher, &a, &b);  // D_K2: pre-output becomes (b, a)
    rounds<1>(k1, &b, &a);           // E_K1: pre-output becomes (a, b)
    final_permutation(a, b, chain);
}

void des_cbc_mac_with_key(const unsigned char key[8], unsigned char chain[8], const unsigned char* data,
                          std::size_t blocks) {
    uint32_t a, b;
    initial_permutation(chain, a, b);
    DesKey kept;
    mac_chain_with_key(key, kept, a, b, data, blocks);
    final_permutation(a, b, chain);
}

void des_cbc_mac_retail_with_key(const unsigned char key[16], unsigned char chain[8], const unsigned char* data,
                                 std::size_t blocks) {
    uint32_t a, b;
    initial_permutation(chain, a, b);
    DesKey k1;
    mac_chain_with_key(key, k1, a, b, data, blocks);
    // K2 is built during its own rounds, in the shadow of the chain.
    const KeyRounds<false, true> k2{pc1(key + 8), nullptr};
    rounds<1>(k2, &a, &b);                // D_K2: pre-output becomes (b, a)
    rounds<1>(PackedKeys{k1.k}, &b, &a);  // E_K1: pre-output becomes (a, b)
    final_permutation(a, b, chain);
}

}  // namespace tarniv::crypto
