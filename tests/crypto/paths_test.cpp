// SPDX-License-Identifier: MIT
// Every processor path the crypto code can take, each forced by name, gives
// the results of the portable code: the schedule gathers (portable, SSE2
// tables, AVX2, AVX-512 VBMI), the bulk rounds (portable, AVX-512) and SHA-1
// (portable, SHA instructions). A path this build or processor lacks is
// reported and left out; on a processor that has them all, every one runs.
//
// Inputs sit against guard pages, so a path that reads a byte before or
// after its buffer faults here instead of passing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/des.h"
#include "crypto/des_reference.h"
#include "crypto/sha1.h"

namespace {

using tarniv::crypto::DesDirection;
using tarniv::crypto::DesEngine;
using tarniv::crypto::DesGather;
using tarniv::crypto::Sha1Engine;
using Bytes = std::vector<unsigned char>;

// Reads two digits at a time into one byte, so "95F8" gives 0x95, 0xF8. The loop also stops when a
// last digit has no partner, and std::stoi throws on a pair that does not start with a hex digit.
Bytes from_hex(const char* text) {
    Bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// Upper case, high digit first, because the results are compared as text with the upper-case
// literals in the tables below.
std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// A buffer of n bytes that ends (or begins) exactly at an inaccessible page.
class Guarded {
public:
    // With 4096-byte pages and n = 768 the span is three pages: guard, data, guard. At the end,
    // data starts at 8192 - 768 = 7424, so byte 768 is the first of the upper guard. With n = 0
    // there are only the two guards, and data is a non-null pointer at which any access faults.
    Guarded(size_t n, bool at_end) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        span_ = ((n + page_ - 1) / page_ + 2) * page_;
        void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null. Turning it into null lets the
        // tests check data() with ASSERT_NE against nullptr and the destructor skip the unmapping.
        base_ = static_cast<unsigned char*>(m == MAP_FAILED ? nullptr : m);
        if (base_ == nullptr) return;
        // The whole span is mapped writable first, then the first and last pages are closed, which
        // leaves the data pages between them usable.
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + span_ - page_, page_, PROT_NONE);
        // Only one side is tight at a time unless n is a multiple of the page size. Placed at the
        // end, the slack lies before the data and an underrun can land in it; placed at the start,
        // the slack lies after. Tests that want both errors caught must use both placements.
        data_ = at_end ? base_ + span_ - page_ - n : base_ + page_;
    }
    ~Guarded() {
        if (base_) munmap(base_, span_);
    }
    // The object owns its mapping, and a copy would unmap the same span a second time.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    unsigned char* data() const { return data_; }

private:
    size_t page_, span_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

const char* name(DesGather g) {
    switch (g) {
        case DesGather::kPortable: return "portable";
        case DesGather::kTable: return "SSE2 tables";
        case DesGather::kAvx2: return "AVX2";
        case DesGather::kAvx512: return "AVX-512 VBMI";
        default: return "auto";
    }
}

// Collects the gathers that can be forced here, so the tests loop over this list and need no check
// of their own before naming one. Those left out are printed, which keeps a shorter run visible in
// the log.
std::vector<DesGather> gathers() {
    std::vector<DesGather> out;
    for (DesGather g : {DesGather::kPortable, DesGather::kTable, DesGather::kAvx2, DesGather::kAvx512}) {
        if (tarniv::crypto::des_gather_available(g))
            out.push_back(g);
        else
            std::printf("(schedule gather %s: not on this build or processor)\n", name(g));
    }
    return out;
}

// FIPS PUB 46-3 known answers (SP 800-20 suites and the worked examples).
struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};
const KnownAnswer kKnownAnswers[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
};

TEST(CpuPaths, WhatIsUsedIsWhatTheProcessorOffers) {
    const auto& offers = tarniv::crypto::cpu_offers();
    const auto& used = tarniv::crypto::cpu_paths();
    // Each line is an implication: a path in use must be offered, while an offered path may stay
    // unused. The last two are stricter: AVX-512 in use also needs AVX2 offered, and VBMI in use
    // needs AVX-512 actually in use, not merely offered.
    EXPECT_TRUE(!used.sha || offers.sha);
    EXPECT_TRUE(!used.avx2 || offers.avx2);
    EXPECT_TRUE(!used.avx512 || (offers.avx512 && offers.avx2));
    EXPECT_TRUE(!used.avx512_vbmi || (offers.avx512_vbmi && used.avx512));
    EXPECT_NE(std::string(tarniv::crypto::cpu_model()), "");
    std::printf("(processor: %s; offers SHA %d, AVX2 %d, AVX-512 %d, VBMI %d)\n", tarniv::crypto::cpu_model(),
                offers.sha, offers.avx2, offers.avx512, offers.avx512_vbmi);
}

// Every gather: the published answers both ways, through the block engine and
// through a packed key.
TEST(DesPaths, EveryGatherGivesThePublishedAnswers) {
    for (DesGather g : gathers()) {
        SCOPED_TRACE(name(g));
        for (const KnownAnswer& ka : kKnownAnswers) {
            SCOPED_TRACE(ka.key);
            const Bytes key = from_hex(ka.key), plain = from_hex(ka.plain), cipher = from_hex(ka.cipher);
            // A schedule takes 768 bytes, one for each of the 48 key bits in each of 16 rounds.
            // Ending it at the guard page makes a wide load that runs past the last round fault.
            Guarded schedule(768, true);
            ASSERT_NE(schedule.data(), nullptr);
            tarniv::crypto::des_schedule(schedule.data(), key.data());
            unsigned char out[8];
            tarniv::crypto::des_block(schedule.data(), out, plain.data(), DesDirection::kEncipher, g);
            EXPECT_EQ(hex(out, 8), ka.cipher);
            // The same schedule serves both directions; only the direction argument changes, so
            // the gather itself has to take the rounds in the right order.
            tarniv::crypto::des_block(schedule.data(), out, cipher.data(), DesDirection::kDecipher, g);
            EXPECT_EQ(hex(out, 8), ka.plain);
            tarniv::crypto::DesKey packed;
            tarniv::crypto::des_pack(schedule.data(), packed, DesDirection::kEncipher, g);
            // The rounds are held to the portable engine, so that g is the only path that varies
            // here and a wrong answer points at the gather or the packing.
            tarniv::crypto::des_ecb(packed, out, plain.data(), 1, DesEngine::kPortable);
            EXPECT_EQ(hex(out, 8), ka.cipher);
        }
    }
}

// Schedules no key produces, any byte values (only bit 0 counts), against
// the bit-per-byte reference; the schedule ends, then begins, at a guard page.
TEST(DesPaths, EveryGatherHonoursAnySchedule) {
    std::mt19937 rng(41);
    const auto all = gathers();
    for (int n = 0; n < 300; ++n) {
        // Placement alternates with n while the kind of bytes follows n % 3, so over any six
        // schedules each kind meets both guard sides.
        Guarded schedule(768, n % 2 == 0);
        ASSERT_NE(schedule.data(), nullptr);
        // Every third schedule holds only 0 and 1; the others hold arbitrary bytes, where 0xFE
        // must count as 0 and 0xFF as 1. A gather that tests for non-zero, or lets the upper bits
        // through, fails on the latter.
        for (int i = 0; i < 768; ++i) schedule.data()[i] = static_cast<unsigned char>(n % 3 ? rng() : rng() & 1);
        unsigned char bits[768], in[8];
        for (int i = 0; i < 768; ++i) bits[i] = schedule.data()[i] & 1;  // as the reference takes them
        for (auto& b : in) b = static_cast<unsigned char>(rng());
        for (bool enc : {true, false}) {
            unsigned char want[8];
            des_reference::block(bits, want, in, enc);
            const DesDirection dir = enc ? DesDirection::kEncipher : DesDirection::kDecipher;
            // Packed once for each direction as the yardstick for the other gathers. The portable
            // gather is in the list too, and its own block result is still checked against the
            // independent reference.
            tarniv::crypto::DesKey portable;
            tarniv::crypto::des_pack(schedule.data(), portable, dir, DesGather::kPortable);
            for (DesGather g : all) {
                SCOPED_TRACE(testing::Message() << name(g) << " schedule " << n << (enc ? " encipher" : " decipher"));
                unsigned char got[8];
                tarniv::crypto::des_block(schedule.data(), got, in, dir, g);
                ASSERT_EQ(hex(got, 8), hex(want, 8));
                tarniv::crypto::DesKey packed;
                tarniv::crypto::des_pack(schedule.data(), packed, dir, g);
                // Compares k byte for byte, so the gathers must agree on the packed layout itself
                // and not just on the cipher text it leads to.
                ASSERT_EQ(std::memcmp(packed.k, portable.k, sizeof packed.k), 0);
            }
        }
    }
}

// The bulk rounds: portable and, where the processor has them, the wide ones,
// on random keys and block counts around every split of the work, against
// OpenSSL; the message ends at a guard page.
TEST(DesPaths, EveryBulkEngineMatchesOpenSsl) {
    std::vector<DesEngine> engines{DesEngine::kPortable};
    if (tarniv::crypto::des_engine_available(DesEngine::kWide))
        engines.push_back(DesEngine::kWide);
    else
        std::printf("(wide DES rounds: not on this build or processor)\n");
    std::mt19937 rng(43);
    for (int n = 0; n < 60; ++n) {
        // The first 40 runs take every count from 0 to 39, which covers each remainder a batch of
        // up to 40 blocks can leave. The other 20 draw a count from 0 to 299. With 0 blocks the
        // message pointer is at the guard page, so nothing may be read.
        const size_t blocks = n < 40 ? static_cast<size_t>(n) : rng() % 300;
        unsigned char key[16];
        for (auto& b : key) b = static_cast<unsigned char>(rng());
        Guarded message(8 * blocks, true);
        ASSERT_NE(message.data(), nullptr);
        for (size_t i = 0; i < 8 * blocks; ++i) message.data()[i] = static_cast<unsigned char>(rng());
        DES_key_schedule k1, k2;
        // The unchecked setter is needed because random bytes seldom have the odd parity, which
        // the checked one insists on.
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key), &k1);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key + 8), &k2);
        for (bool triple : {false, true}) {
            for (bool enc : {true, false}) {
                Bytes want(8 * blocks);
                for (size_t b = 0; b < blocks; ++b) {
                    auto in = reinterpret_cast<const_DES_cblock*>(message.data() + 8 * b);
                    auto out = reinterpret_cast<DES_cblock*>(want.data() + 8 * b);
                    // Triple DES with two keys: the first 8 key bytes serve the outer steps and
                    // the last 8 the middle one, hence k1, k2, k1.
                    if (triple)
                        DES_ecb3_encrypt(in, out, &k1, &k2, &k1, enc ? DES_ENCRYPT : DES_DECRYPT);
                    else
                        DES_ecb_encrypt(in, out, &k1, enc ? DES_ENCRYPT : DES_DECRYPT);
                }
                tarniv::crypto::DesKey e1, d1, e2, d2;
                // One call yields both the enciphering and the deciphering form of a key; the
                // calls below choose between them.
                tarniv::crypto::des_key(key, &e1, &d1);
                tarniv::crypto::des_key(key + 8, &e2, &d2);
                for (DesEngine engine : engines) {
                    SCOPED_TRACE(testing::Message() << blocks << " blocks" << (triple ? " triple" : " single")
                                                    << (enc ? " encipher" : " decipher")
                                                    << (engine == DesEngine::kWide ? " wide" : " portable"));
                    Bytes got(8 * blocks);
                    const auto dir = enc ? DesDirection::kEncipher : DesDirection::kDecipher;
                    if (triple) {
                        // des3_ecb takes no direction, so the direction lies in the keys passed.
                        // Enciphering is e1, d2, e1 and its inverse is d1, e2, d1; the middle step
                        // always runs opposite to the outer ones.
                        tarniv::crypto::des3_ecb(enc ? e1 : d1, enc ? d2 : e2, enc ? e1 : d1, got.data(),
                                                 message.data(), blocks, engine);
                        ASSERT_EQ(got, want);
                        // The same work from raw key bytes: all 16 are used here, while the
                        // single-DES call below uses the first 8. Its result is checked by the
                        // comparison after the branch.
                        tarniv::crypto::des3_ecb_with_key(key, dir, got.data(), message.data(), blocks, engine);
                    } else {
                        tarniv::crypto::des_ecb(enc ? e1 : d1, got.data(), message.data(), blocks, engine);
                        ASSERT_EQ(got, want);
                        tarniv::crypto::des_ecb_with_key(key, dir, got.data(), message.data(), blocks, engine);
                    }
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

std::string openssl_sha1(const unsigned char* data, size_t n) {
    unsigned char md[20];
    unsigned int len = 0;
    // The digest length is known to be 20, so len only receives what OpenSSL reports.
    EVP_Digest(data, n, md, &len, EVP_sha1(), nullptr);
    return hex(md, 20);
}

// SHA-1 on the SHA instructions (where the processor has them) and portable:
// the standard's examples, every length up to a few blocks, the message
// against a guard page on either side.
TEST(Sha1Paths, InstructionsAndPortableAgreeOnEveryLength) {
    std::vector<Sha1Engine> engines{Sha1Engine::kPortable};
    if (tarniv::crypto::sha1_instructions_available())
        engines.push_back(Sha1Engine::kInstructions);
    else
        std::printf("(SHA instructions: not on this processor)\n");
    // The third text is 56 bytes long. With the 0x80 byte and the 8-byte length it needs 65, one
    // more than a block, so it is the example that takes a second block.
    const struct {
        const char* text;
        const char* digest;
    } examples[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    };
    for (Sha1Engine e : engines) {
        for (const auto& ex : examples) {
            unsigned char md[20];
            tarniv::crypto::sha1(reinterpret_cast<const unsigned char*>(ex.text), std::strlen(ex.text), md, e);
            EXPECT_EQ(hex(md, 20), ex.digest);
        }
    }
    std::mt19937 rng(47);
    // 55 bytes still pad into one block and 56 need two; 200 bytes are three full blocks and 8
    // bytes over. Length 0 hands over a pointer into the guard page, so an empty message must not
    // be touched.
    for (size_t n = 0; n <= 200; ++n) {
        for (bool at_end : {true, false}) {
            Guarded message(n, at_end);
            ASSERT_NE(message.data(), nullptr);
            for (size_t i = 0; i < n; ++i) message.data()[i] = static_cast<unsigned char>(rng());
            // The expected digest is taken from the guarded bytes themselves, after filling, since
            // each placement gets fresh random content.
            const std::string want = openssl_sha1(message.data(), n);
            for (Sha1Engine e : engines) {
                unsigned char md[20];
                tarniv::crypto::sha1(message.data(), n, md, e);
                ASSERT_EQ(hex(md, 20), want) << "length " << n << (e == Sha1Engine::kPortable ? " portable" : " instructions");
            }
        }
    }
}

}  // namespace
