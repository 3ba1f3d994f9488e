// SPDX-License-Identifier: MIT
// SHA-1: the standard's examples, the padding boundaries and random inputs
// against OpenSSL, on the processor's SHA instructions (where present) and on
// the portable compression function.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "tarniv.h"

namespace {

using tarniv::crypto::Sha1Engine;

std::string to_hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// OpenSSL through EVP: its one-shot SHA1 has the same name as ours.
std::string openssl_sha1(const unsigned char* data, size_t n) {
    unsigned char md[20];
    unsigned int len = 0;
    EVP_Digest(data, n, md, &len, EVP_sha1(), nullptr);
    return to_hex(md, 20);
}

std::string exported(const std::string& s) {
    unsigned char md[20];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), md);
    return to_hex(md, 20);
}

std::string with(Sha1Engine engine, const unsigned char* data, size_t n) {
    unsigned char md[20];
    tarniv::crypto::sha1(data, n, md, engine);
    return to_hex(md, 20);
}

const Sha1Engine kEngines[] = {Sha1Engine::kAuto, Sha1Engine::kPortable};

TEST(Sha1, StandardExamples) {
    EXPECT_EQ(exported(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(exported("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(exported("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
    EXPECT_EQ(exported(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
    const std::string abc = "abc";
    EXPECT_EQ(with(Sha1Engine::kPortable, reinterpret_cast<const unsigned char*>(abc.data()), 3),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(Sha1, PaddingBoundaries) {
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000}) {
        const std::string expected = openssl_sha1(data.data(), n);
        for (Sha1Engine e : kEngines) EXPECT_EQ(with(e, data.data(), n), expected) << "length " << n;
        unsigned char md[20];
        SHA1(data.data(), static_cast<int>(n), md);
        EXPECT_EQ(to_hex(md, 20), expected) << "length " << n;
    }
}

// Messages that start at odd addresses, through the export: the one-block
// path, the block buffer and the many-block compression all load words from
// wherever the caller's bytes are.
TEST(Sha1, OddAddressesAroundThePaddingBoundaries) {
    std::vector<unsigned char> data(4096 + 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 97 + 3);
    for (size_t offset : {1, 2, 3}) {
        for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 4096}) {
            unsigned char md[20];
            SHA1(data.data() + offset, static_cast<int>(n), md);
            EXPECT_EQ(to_hex(md, 20), openssl_sha1(data.data() + offset, n)) << "length " << n << " at +" << offset;
        }
    }
}

TEST(Sha1, RandomInputsBothEngines) {
    std::mt19937 rng(1);
    for (size_t n = 0; n <= 300; ++n) {
        std::vector<unsigned char> data(n);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        const std::string expected = openssl_sha1(data.data(), n);
        for (Sha1Engine e : kEngines) ASSERT_EQ(with(e, data.data(), n), expected) << "length " << n;
    }
    // Long inputs: many blocks through one compression call.
    std::vector<unsigned char> big(100003);
    for (auto& b : big) b = static_cast<unsigned char>(rng());
    for (Sha1Engine e : kEngines) EXPECT_EQ(with(e, big.data(), big.size()), openssl_sha1(big.data(), big.size()));
}

TEST(Sha1, AbsorbInPiecesEqualsOneCall) {
    std::vector<unsigned char> data(777);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i ^ 0x5A);
    const std::string expected = openssl_sha1(data.data(), data.size());
    for (size_t piece : {1, 7, 63, 64, 65, 200}) {
        tarniv::crypto::Sha1Context ctx;
        tarniv::crypto::sha1_start(ctx);
        for (size_t off = 0; off < data.size(); off += piece)
            tarniv::crypto::sha1_absorb(ctx, data.data() + off, std::min(piece, data.size() - off));
        unsigned char md[20];
        tarniv::crypto::sha1_finish(ctx, md);
        EXPECT_EQ(to_hex(md, 20), expected) << "pieces of " << piece;
    }
}

// Past 2^29 bytes the bit count needs its high word; the standard's length
// field is 64 bits.
TEST(Sha1, BitCountBeyondThirtyTwoBits) {
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 17);
    const size_t chunks = 520;  // 545 MB, then 5 bytes more
    tarniv::crypto::Sha1Context ctx;
    tarniv::crypto::sha1_start(ctx);
    EVP_MD_CTX* ref = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ref, EVP_sha1(), nullptr);
    for (size_t n = 0; n < chunks; ++n) {
        tarniv::crypto::sha1_absorb(ctx, chunk.data(), chunk.size());
        EVP_DigestUpdate(ref, chunk.data(), chunk.size());
    }
    tarniv::crypto::sha1_absorb(ctx, chunk.data(), 5);
    EVP_DigestUpdate(ref, chunk.data(), 5);
    EXPECT_NE(ctx.bits_high, 0u);
    unsigned char md[20], want[20];
    unsigned int len = 0;
    tarniv::crypto::sha1_finish(ctx, md);
    EVP_DigestFinal_ex(ref, want, &len);
    EVP_MD_CTX_free(ref);
    EXPECT_EQ(to_hex(md, 20), to_hex(want, 20));
}

TEST(Sha1, NegativeLengthHashesNothing) {
    unsigned char md[20];
    const unsigned char byte = 0;
    SHA1(&byte, -5, md);
    EXPECT_EQ(to_hex(md, 20), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

}  // namespace
