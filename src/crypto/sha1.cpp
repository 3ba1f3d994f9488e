// SPDX-License-Identifier: MIT
// SHA-1 (FIPS PUB 180-4).
//
// The compression function is chosen once per process (see cpu.h): the x86
// SHA instructions when cpuid reports them (compiled through a target attribute,
// so the library itself needs no special compiler flags and still runs on
// processors without them), otherwise the portable one. Both must give the
// same chaining words; the tests run both.
#include "crypto/endian.h"
#include "crypto/calls.h"
#include "crypto/cpu.h"
#include "crypto/sha1.h"

#include <bit>
#include <cstring>

#include "tarniv.h"

#if defined(__x86_64__) || defined(__i386__)
#define TARNIV_SHA1_X86 1
#include <immintrin.h>
#endif

namespace tarniv::crypto {
namespace {

constexpr uint32_t kH0[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// ---- portable ---------------------------------------------------------------

// The message schedule lives in a ring of 16 words; W[t] for t >= 16 replaces W[t-16].
#define SHA1_W(t) (w[(t) & 15] = std::rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))

#define SHA1_STEP(a, b, c, d, e, f, k, wt)             \
    do {                                               \
        e += std::rotl(a, 5) + (f) + (k) + (wt);       \
        b = std::rotl(b, 30);                          \
    } while (0)

#define SHA1_CH(b, c, d) (((c ^ d) & b) ^ d)
#define SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define SHA1_MAJ(b, c, d) (((b | c) & d) | (b & c))

void compress_portable(uint32_t h[5], const unsigned char* p, std::size_t count) {
    for (; count > 0; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Five steps per line with the roles of the words rotating, so no
        // variable is copied between steps.
#define SHA1_FIVE(f, k, W0, W1, W2, W3, W4)                \
    SHA1_STEP(a, b, c, d, e, f(b, c, d), k, W0);           \
    SHA1_STEP(e, a, b, c, d, f(a, b, c), k, W1);           \
    SHA1_STEP(d, e, a, b, c, f(e, a, b), k, W2);           \
    SHA1_STEP(c, d, e, a, b, f(d, e, a), k, W3);           \
    SHA1_STEP(b, c, d, e, a, f(c, d, e), k, W4)
        SHA1_FIVE(SHA1_CH, 0x5A827999u, w[0], w[1], w[2], w[3], w[4]);
        SHA1_FIVE(SHA1_CH, 0x5A827999u, w[5], w[6], w[7], w[8], w[9]);
        SHA1_FIVE(SHA1_CH, 0x5A827999u, w[10], w[11], w[12], w[13], w[14]);
        SHA1_FIVE(SHA1_CH, 0x5A827999u, w[15], SHA1_W(16), SHA1_W(17), SHA1_W(18), SHA1_W(19));
        SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W(20), SHA1_W(21), SHA1_W(22), SHA1_W(23), SHA1_W(24));
        SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W(25), SHA1_W(26), SHA1_W(27), SHA1_W(28), SHA1_W(29));
        SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W(30), SHA1_W(31), SHA1_W(32), SHA1_W(33), SHA1_W(34));
        SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W(35), SHA1_W(36), SHA1_W(37), SHA1_W(38), SHA1_W(39));
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W(40), SHA1_W(41), SHA1_W(42), SHA1_W(43), SHA1_W(44));
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W(45), SHA1_W(46), SHA1_W(47), SHA1_W(48), SHA1_W(49));
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W(50), SHA1_W(51), SHA1_W(52), SHA1_W(53), SHA1_W(54));
        SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W(55), SHA1_W(56), SHA1_W(57), SHA1_W(58), SHA1_W(59));
        SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W(60), SHA1_W(61), SHA1_W(62), SHA1_W(63), SHA1_W(64));
        SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W(65), SHA1_W(66), SHA1_W(67), SHA1_W(68), SHA1_W(69));
        SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W(70), SHA1_W(71), SHA1_W(72), SHA1_W(73), SHA1_W(74));
        SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W(75), SHA1_W(76), SHA1_W(77), SHA1_W(78), SHA1_W(79));
#undef SHA1_FIVE
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_STEP
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ

// ---- SHA instructions -------------------------------------------------------

#if TARNIV_SHA1_X86

#if defined(__i386__)
// 32-bit Windows callers only keep the stack 4-byte aligned; vector spills need 16.
#define TARNIV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define TARNIV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#endif
#define TARNIV_SHA_INLINE inline __attribute__((target("sha,sse4.1,ssse3"), always_inline))

// Four rounds with the round function of group f (0..3) for message words w
// (E already added by sha1nexte or, for the first group, by an addition).
#define SHA1_NI_GROUP(f, w)                          \
    do {                                             \
        e = _mm_sha1nexte_epu32(prev, w);            \
        prev = abcd;                                 \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);      \
    } while (0)

// W[t..t+3] from W[t-16..t-1] held as a (oldest) b c d; the result replaces a.
#define SHA1_NI_NEXT(a, b, c, d) a = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(a, b), c), d)

// The rounds of one block on the chaining value (abcd with A in the highest
// lane, E in the highest lane of e0), the message words already in the
// instructions' order (w0 holds W0 in its highest lane).
TARNIV_SHA_INLINE void sha_ni_block(__m128i& abcd, __m128i& e0, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const __m128i abcd_saved = abcd;
    const __m128i e0_saved = e0;
    __m128i e = _mm_add_epi32(e0, w0);
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    SHA1_NI_GROUP(0, w1);
    SHA1_NI_GROUP(0, w2);
    SHA1_NI_GROUP(0, w3);
    SHA1_NI_NEXT(w0, w1, w2, w3);
    SHA1_NI_GROUP(0, w0);
    SHA1_NI_NEXT(w1, w2, w3, w0);
    SHA1_NI_GROUP(1, w1);
    SHA1_NI_NEXT(w2, w3, w0, w1);
    SHA1_NI_GROUP(1, w2);
    SHA1_NI_NEXT(w3, w0, w1, w2);
    SHA1_NI_GROUP(1, w3);
    SHA1_NI_NEXT(w0, w1, w2, w3);
    SHA1_NI_GROUP(1, w0);
    SHA1_NI_NEXT(w1, w2, w3, w0);
    SHA1_NI_GROUP(1, w1);
    SHA1_NI_NEXT(w2, w3, w0, w1);
    SHA1_NI_GROUP(2, w2);
    SHA1_NI_NEXT(w3, w0, w1, w2);
    SHA1_NI_GROUP(2, w3);
    SHA1_NI_NEXT(w0, w1, w2, w3);
    SHA1_NI_GROUP(2, w0);
    SHA1_NI_NEXT(w1, w2, w3, w0);
    SHA1_NI_GROUP(2, w1);
    SHA1_NI_NEXT(w2, w3, w0, w1);
    SHA1_NI_GROUP(2, w2);
    SHA1_NI_NEXT(w3, w0, w1, w2);
    SHA1_NI_GROUP(3, w3);
    SHA1_NI_NEXT(w0, w1, w2, w3);
    SHA1_NI_GROUP(3, w0);
    SHA1_NI_NEXT(w1, w2, w3, w0);
    SHA1_NI_GROUP(3, w1);
    SHA1_NI_NEXT(w2, w3, w0, w1);
    SHA1_NI_GROUP(3, w2);
    SHA1_NI_NEXT(w3, w0, w1, w2);
    SHA1_NI_GROUP(3, w3);
    e0 = _mm_sha1nexte_epu32(prev, e0_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
}

// Words are big-endian in the message and W0 (like A) sits in the highest lane.
TARNIV_SHA_INLINE __m128i message_order(__m128i bytes) {
    return _mm_shuffle_epi8(bytes, _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
}

TARNIV_SHA_TARGET void compress_sha_ni(uint32_t h[5], const unsigned char* p, std::size_t count) {
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count > 0; --count, p += 64) {
        // The message words go straight from their loads into the rounds,
        // each next group made just before the rounds that take it: worked
        // out ahead into an array of twenty, they spilled to the stack and
        // came back through memory on every block.
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        sha_ni_block(abcd, e0, message_order(_mm_loadu_si128(q)), message_order(_mm_loadu_si128(q + 1)),
                     message_order(_mm_loadu_si128(q + 2)), message_order(_mm_loadu_si128(q + 3)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// ---- a message of one block, in registers ----------------------------------
//
// A message shorter than 56 bytes and its padding fill one block. Built in a
// buffer on the stack by stores of other sizes than the 16-byte loads that
// read it back, the block cannot be forwarded from the store queue: each such
// load waits for the stores to reach the cache, longer than the rounds
// themselves take for a short message. Here each 16-byte part of the block is
// put together in a register from loads that stay inside the message.

// A sliding window over kSlide gives a shuffle that moves the bytes of a
// register down by k (zeros coming in above): bytes k..k+15 of kSlide.
alignas(16) constexpr unsigned char kSlide[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                                  11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                  0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// The padding's first byte at position k of a register: bytes 16-k..31-k.
alignas(16) constexpr unsigned char kMark[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TARNIV_SHA_INLINE __m128i window(const unsigned char* table, std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + k));
}

// The other way: bytes 16-k..31-k of kRaise move a register's bytes up by k.
alignas(16) constexpr unsigned char kRaise[32] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                  0x80, 0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,
                                                  6,    7,    8,    9,    10,   11,   12,   13,   14,   15};

// n (1..15) bytes from p into the low bytes of a register, zeros above, with
// no load outside p[0..n).
TARNIV_SHA_INLINE __m128i load_short(const unsigned char* p, std::size_t n) {
    if (n >= 8) {
        // The first eight and the last eight bytes; the last eight raised to
        // their place overlap the first where both hold the same bytes.
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
        return _mm_or_si128(head, _mm_shuffle_epi8(tail, window(kRaise, 16 - (n - 8))));
    }
    if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        return _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(first)),
                            _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(last)), window(kRaise, 16 - (n - 4))));
    }
    // One to three bytes: the first, the middle and the last (some the same).
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[n / 2]) << 8 * (n / 2) |
                       static_cast<uint32_t>(p[n - 1]) << 8 * (n - 1);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

TARNIV_SHA_TARGET void sha1_short_sha_ni(const unsigned char* data, std::size_t length, unsigned char digest[20]) {
    __m128i part[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    const std::size_t whole = length / 16, rest = length % 16;
    for (std::size_t c = 0; c < whole; ++c) part[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * c));
    if (rest != 0) {
        // With a whole part before it, the last sixteen bytes of the message
        // slide down into place; alone, the bytes are read in pieces.
        part[whole] = whole != 0 ? _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + length - 16)),
                                                    window(kSlide, 16 - rest))
                                 : load_short(data, rest);
    }
    part[whole] = _mm_or_si128(part[whole], window(kMark, 16 - rest));
    part[3] = _mm_insert_epi32(part[3], static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(length) << 3)), 3);
    __m128i abcd = _mm_set_epi32(static_cast<int>(kH0[0]), static_cast<int>(kH0[1]), static_cast<int>(kH0[2]),
                                 static_cast<int>(kH0[3]));
    __m128i e0 = _mm_set_epi32(static_cast<int>(kH0[4]), 0, 0, 0);
    sha_ni_block(abcd, e0, message_order(part[0]), message_order(part[1]), message_order(part[2]),
                 message_order(part[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), message_order(abcd));
    store_be32(digest + 16, static_cast<uint32_t>(_mm_extract_epi32(e0, 3)));
}

#undef SHA1_NI_GROUP
#undef SHA1_NI_NEXT

#endif

using CompressFn = void (*)(uint32_t*, const unsigned char*, std::size_t);
using ShortFn = void (*)(const unsigned char*, std::size_t, unsigned char*);

void sha1_short_portable(const unsigned char* data, std::size_t length, unsigned char digest[20]) {
    unsigned char block[64] = {};
    if (length != 0) std::memcpy(block, data, length);  // an empty message may come without a buffer
    block[length] = 0x80;
    store_be32(block + 60, static_cast<uint32_t>(length) << 3);
    uint32_t h[5] = {kH0[0], kH0[1], kH0[2], kH0[3], kH0[4]};
    compress_portable(h, block, 1);
    for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, h[i]);
}

struct Sha1Fns {
    CompressFn compress;
    ShortFn short_message;  // a message of fewer than 56 bytes
};

Sha1Fns fns(bool instructions) {
#if TARNIV_SHA1_X86
    if (instructions) return {compress_sha_ni, sha1_short_sha_ni};
#endif
    (void)instructions;
    return {compress_portable, sha1_short_portable};
}

const Sha1Fns& chosen_fns() {
    static const Sha1Fns chosen = fns(cpu_paths().sha);
    return chosen;
}

Sha1Fns engine_fns(Sha1Engine engine) {
    switch (engine) {
        case Sha1Engine::kPortable:
            return fns(false);
        case Sha1Engine::kInstructions:
            return fns(cpu_offers().sha);
        default:
            return chosen_fns();
    }
}

}  // namespace

bool sha1_has_instructions() { return chosen_fns().compress != compress_portable; }

bool sha1_instructions_available() { return cpu_offers().sha; }

void sha1_start(Sha1Context& ctx, Sha1Engine engine) {
    std::memcpy(ctx.h, kH0, sizeof kH0);
    ctx.bits_low = 0;
    ctx.bits_high = 0;
    ctx.compress = engine_fns(engine).compress;
}

void sha1_absorb(Sha1Context& ctx, const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    std::size_t used = (ctx.bits_low >> 3) & 63;
    const uint64_t bits = (static_cast<uint64_t>(ctx.bits_high) << 32 | ctx.bits_low) + (static_cast<uint64_t>(length) << 3);
    ctx.bits_low = static_cast<uint32_t>(bits);
    ctx.bits_high = static_cast<uint32_t>(bits >> 32);
    if (used != 0) {
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(ctx.block + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used < 64) return;
        ctx.compress(ctx.h, ctx.block, 1);
    }
    if (length >= 64) {
        ctx.compress(ctx.h, data, length / 64);
        data += length & ~std::size_t{63};
        length &= 63;
    }
    if (length != 0) std::memcpy(ctx.block, data, length);
}

void sha1_finish(Sha1Context& ctx, unsigned char digest[20]) {
    const uint32_t low = ctx.bits_low, high = ctx.bits_high;
    const std::size_t used = (low >> 3) & 63;
    ctx.block[used] = 0x80;
    if (used >= 56) {
        // The bit count does not fit behind the 1 bit: it gets a block of its own.
        std::memset(ctx.block + used + 1, 0, 63 - used);
        ctx.compress(ctx.h, ctx.block, 1);
        std::memset(ctx.block, 0, 56);
    } else {
        std::memset(ctx.block + used + 1, 0, 55 - used);
    }
    store_be32(ctx.block + 56, high);
    store_be32(ctx.block + 60, low);
    ctx.compress(ctx.h, ctx.block, 1);
    for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx.h[i]);
}

void sha1(const unsigned char* data, std::size_t length, unsigned char digest[20], Sha1Engine engine) {
    if (length < 56) {
        // A short message and its padding fill one block: built in place, with
        // no context around it, as most calls (a card challenge, a key) are.
        (engine == Sha1Engine::kAuto ? chosen_fns() : engine_fns(engine)).short_message(data, length, digest);
        return;
    }
    Sha1Context ctx;
    sha1_start(ctx, engine);
    sha1_absorb(ctx, data, length);
    sha1_finish(ctx, digest);
}

}  // namespace tarniv::crypto

namespace tarniv::crypto {

void sha1_call(const unsigned char* data, int length, unsigned char* digest) {
    if (digest == nullptr || (data == nullptr && length > 0)) return;  // nothing computed
    if (data == nullptr) data = reinterpret_cast<const unsigned char*>("");  // the empty message
    // A negative length names no bytes; hashing it as a huge unsigned count
    // would run off the caller's buffer.
    sha1(data, length > 0 ? static_cast<std::size_t>(length) : 0, digest);
}

}  // namespace tarniv::crypto

extern "C" TARNIV_API void TARNIV_STDCALL SHA1(const unsigned char* data, int length, unsigned char* digest) {
    tarniv::crypto::sha1_call(data, length, digest);
}
