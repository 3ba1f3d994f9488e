// SPDX-License-Identifier: MIT
// DES engine and the DES/MAC calls, through the exported C API: published
// known answers, the exported schedule layout, and OpenSSL as the second
// opinion on random keys and lengths.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/des.h"
#include "crypto/des_reference.h"
#include "tarniv.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

// ---- OpenSSL as the second opinion ------------------------------------------

// OpenSSL's const_DES_cblock is not const-qualified.
const_DES_cblock* cb(const unsigned char* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}

DES_key_schedule openssl_key(const unsigned char* key) {
    DES_key_schedule ks;
    DES_set_key_unchecked(cb(key), &ks);
    return ks;
}

void openssl_block(const unsigned char* key, const unsigned char* in, unsigned char* out, bool encipher) {
    DES_key_schedule ks = openssl_key(key);
    DES_ecb_encrypt(cb(in), reinterpret_cast<DES_cblock*>(out), &ks,
                    encipher ? DES_ENCRYPT : DES_DECRYPT);
}

// ECB over the padded buffer.
Bytes openssl_ecb(const unsigned char* key, const Bytes& padded, bool triple, bool encipher) {
    DES_key_schedule k1 = openssl_key(key), k2 = openssl_key(triple ? key + 8 : key);
    Bytes out(padded.size());
    for (size_t i = 0; i < padded.size(); i += 8) {
        auto in = cb(&padded[i]);
        auto o = reinterpret_cast<DES_cblock*>(&out[i]);
        if (triple)
            DES_ecb3_encrypt(in, o, &k1, &k2, &k1, encipher ? DES_ENCRYPT : DES_DECRYPT);
        else
            DES_ecb_encrypt(in, o, &k1, encipher ? DES_ENCRYPT : DES_DECRYPT);
    }
    return out;
}

// ISO/IEC 9797-1 algorithm 1 (triple = false) or 3 over an already padded message.
std::array<unsigned char, 8> openssl_mac(const unsigned char* key, const unsigned char* iv, const Bytes& padded,
                                         bool triple) {
    DES_key_schedule k1 = openssl_key(key), k2 = openssl_key(triple ? key + 8 : key);
    DES_cblock chain;
    std::memcpy(chain, iv, 8);
    Bytes out(padded.size());
    DES_ncbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &k1, &chain, DES_ENCRYPT);
    std::array<unsigned char, 8> mac;
    std::memcpy(mac.data(), out.data() + padded.size() - 8, 8);
    if (triple) {
        DES_ecb_encrypt(cb(mac.data()), reinterpret_cast<DES_cblock*>(mac.data()),
                        &k2, DES_DECRYPT);
        DES_ecb_encrypt(cb(mac.data()), reinterpret_cast<DES_cblock*>(mac.data()),
                        &k1, DES_ENCRYPT);
    }
    return mac;
}

Bytes pad_ecb(Bytes data) {
    if (data.size() % 8 == 0) return data;
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0);
    return data;
}

Bytes pad_mac(Bytes data) {
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0);
    return data;
}

std::array<unsigned char, 8> encipher(const unsigned char* key, const unsigned char* in) {
    unsigned char schedule[768];
    DESsubkey(schedule, key);
    std::array<unsigned char, 8> out;
    DEScrypt(schedule, out.data(), in);
    return out;
}

// ---- known answers ------------------------------------------------------------

struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

// From FIPS PUB 46-3 validation (SP 800-20: variable plaintext, variable key,
// permutation operation and S-box tables) and the standard's worked examples.
const KnownAnswer kKnownAnswers[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // variable plaintext, first
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},  // variable plaintext, last
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},  // variable key, first
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},  // permutation operation
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},  // S-box, first
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},  // S-box, second
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
};

TEST(DesKnownAnswers, PublishedVectorsBothDirections) {
    for (const KnownAnswer& ka : kKnownAnswers) {
        SCOPED_TRACE(ka.key);
        const Bytes key = from_hex(ka.key), plain = from_hex(ka.plain);
        unsigned char schedule[768], out[8], back[8];
        DESsubkey(schedule, key.data());
        DEScrypt(schedule, out, plain.data());
        EXPECT_EQ(to_hex(out, 8), ka.cipher);
        DESdecrypt(schedule, back, out);
        EXPECT_EQ(to_hex(back, 8), ka.plain);
    }
}

// The whole variable-plaintext and variable-key suites: every single bit of
// the plaintext (key of zeros with parity) and every key bit (plaintext zero).
TEST(DesKnownAnswers, VariablePlaintextAndVariableKeySuites) {
    const unsigned char zero_key[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (int bit = 0; bit < 64; ++bit) {
        unsigned char plain[8] = {};
        plain[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
        unsigned char expected[8];
        openssl_block(zero_key, plain, expected, true);
        EXPECT_EQ(to_hex(encipher(zero_key, plain).data(), 8), to_hex(expected, 8)) << "plaintext bit " << bit + 1;
    }
    for (int bit = 0; bit < 64; ++bit) {
        if (bit % 8 == 7) continue;  // parity bits
        unsigned char key[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        key[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
        const unsigned char plain[8] = {};
        unsigned char expected[8];
        openssl_block(key, plain, expected, true);
        EXPECT_EQ(to_hex(encipher(key, plain).data(), 8), to_hex(expected, 8)) << "key bit " << bit + 1;
    }
}

// ---- the exported schedule -----------------------------------------------------

std::string round_key_bits(const unsigned char* schedule, int round) {
    std::string s;
    for (int j = 0; j < 48; ++j) s += static_cast<char>('0' + schedule[48 * (round - 1) + j]);
    return s;
}

TEST(DesSchedule, HoldsTheRoundKeysOneBitPerByte) {
    // The standard's worked example key: K1 and K16 as published.
    const Bytes key = from_hex("133457799BBCDFF1");
    unsigned char area[768 + 16];
    std::memset(area, 0xEE, sizeof area);
    unsigned char* schedule = area + 8;
    DESsubkey(schedule, key.data());
    for (int i = 0; i < 8; ++i) ASSERT_EQ(area[i], 0xEE);  // exactly the 768 bytes are written
    for (int i = 768 + 8; i < 768 + 16; ++i) ASSERT_EQ(area[i], 0xEE);
    EXPECT_EQ(round_key_bits(schedule, 1), "000110110000001011101111111111000111000001110010");
    EXPECT_EQ(round_key_bits(schedule, 2), "011110011010111011011001110110111100100111100101");
    EXPECT_EQ(round_key_bits(schedule, 16), "110010110011110110001011000011100001011111110101");
    for (int i = 0; i < 768; ++i) ASSERT_LE(schedule[i], 1);
}

TEST(DesSchedule, ParityBitsDoNotMatter) {
    std::mt19937 rng(7);
    for (int n = 0; n < 50; ++n) {
        Bytes key = random_bytes(rng, 8), other = key;
        for (auto& b : other) b ^= static_cast<unsigned char>(rng() & 1);
        unsigned char a[768], b[768];
        DESsubkey(a, key.data());
        DESsubkey(b, other.data());
        ASSERT_EQ(std::memcmp(a, b, 768), 0);
    }
}

// Schedules no key produces: every round key bit must reach its S-box input
// in the round it belongs to, in both directions.
TEST(DesSchedule, AnyScheduleIsHonoured) {
    std::mt19937 rng(11);
    for (int n = 0; n < 200; ++n) {
        unsigned char schedule[768];
        for (auto& b : schedule) b = static_cast<unsigned char>(rng() & 1);
        const Bytes in = random_bytes(rng, 8);
        unsigned char got[8], want[8];
        DEScrypt(schedule, got, in.data());
        des_reference::block(schedule, want, in.data(), true);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8));
        DESdecrypt(schedule, got, in.data());
        des_reference::block(schedule, want, in.data(), false);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8));
    }
}

// A schedule holds 0 or 1 per byte; an application that hands back other
// values must not drive the engine outside its tables. Such a byte counts by
// its lowest bit, exactly 768 bytes are read (the schedule sits at the very
// end of its allocation) and the 8 output bytes are the only ones written.
TEST(DesSchedule, OtherByteValuesCountByTheirLowestBit) {
    std::mt19937 rng(13);
    for (int n = 0; n < 100; ++n) {
        std::vector<unsigned char> raw(768);
        for (auto& b : raw) b = static_cast<unsigned char>(rng());
        raw[767] = static_cast<unsigned char>(0xFE | (n & 1));
        unsigned char bits[768];
        for (int i = 0; i < 768; ++i) bits[i] = raw[i] & 1;
        const Bytes in = random_bytes(rng, 8);
        unsigned char got[9], want[8];
        got[8] = 0x3C;
        DEScrypt(raw.data(), got, in.data());
        des_reference::block(bits, want, in.data(), true);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8));
        DESdecrypt(raw.data(), got, in.data());
        des_reference::block(bits, want, in.data(), false);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8));
        ASSERT_EQ(got[8], 0x3C);
    }
}

// Both ways of gathering a schedule's bits (the wide one where the build has
// it) pack the same key from any byte values.
TEST(DesSchedule, WideAndPortableGatherAgree) {
    std::mt19937 rng(19);
    for (int n = 0; n < 200; ++n) {
        unsigned char schedule[768];
        for (auto& b : schedule) b = static_cast<unsigned char>(n % 2 ? rng() : rng() & 1);
        for (auto dir : {tarniv::crypto::DesDirection::kEncipher, tarniv::crypto::DesDirection::kDecipher}) {
            tarniv::crypto::DesKey wide, portable;
            tarniv::crypto::des_pack(schedule, wide, dir, tarniv::crypto::DesGather::kAuto);
            tarniv::crypto::des_pack(schedule, portable, dir, tarniv::crypto::DesGather::kPortable);
            ASSERT_EQ(std::memcmp(wide.k, portable.k, sizeof wide.k), 0);
        }
    }
}

// A caller may change its schedule in place between two calls: every call
// takes the schedule as it is at that moment.
TEST(DesSchedule, ChangedBetweenCallsIsTakenAsItIsNow) {
    std::mt19937 rng(23);
    unsigned char schedule[768];
    DESsubkey(schedule, random_bytes(rng, 8).data());
    const Bytes in = random_bytes(rng, 8);
    for (int n = 0; n < 300; ++n) {
        if (n % 3 == 0)
            schedule[rng() % 768] ^= 1;  // one round key bit
        else if (n % 3 == 1)
            DESsubkey(schedule, random_bytes(rng, 8).data());  // a new key in the same place
        unsigned char got[8], want[8];
        DEScrypt(schedule, got, in.data());
        des_reference::block(schedule, want, in.data(), true);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8)) << n;
        DESdecrypt(schedule, got, in.data());
        des_reference::block(schedule, want, in.data(), false);
        ASSERT_EQ(to_hex(got, 8), to_hex(want, 8)) << n;
    }
}

// Two threads at once, each with keys and schedules of its own, every
// result against OpenSSL.
TEST(DesThreads, TwoThreadsAtOnceGetTheirOwnResults) {
    auto worker = [](unsigned seed, int* wrong) {
        std::mt19937 rng(seed);
        for (int n = 0; n < 400; ++n) {
            const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 8);
            const unsigned length = rng() % 80;
            const Bytes message = random_bytes(rng, length);
            Bytes data = message;
            data.resize(length + 8);
            Bytes out(length + 8);
            const bool triple = n % 2;
            if (triple)
                TripleDES(1, key.data(), length, data.data(), out.data());
            else
                SingleDES(1, key.data(), length, data.data(), out.data());
            const Bytes padded = pad_ecb(message);
            if (Bytes(out.begin(), out.begin() + padded.size()) != openssl_ecb(key.data(), padded, triple, true)) ++*wrong;
            data = message;
            data.resize(length + 8);
            unsigned char mac[8];
            (triple ? TripleMAC : SingleMAC)(key.data(), iv.data(), length, data.data(), mac);
            if (to_hex(mac, 8) != to_hex(openssl_mac(key.data(), iv.data(), pad_mac(message), triple).data(), 8)) ++*wrong;
            unsigned char schedule[768], block[8], want[8];
            DESsubkey(schedule, key.data());
            DEScrypt(schedule, block, iv.data());
            openssl_block(key.data(), iv.data(), want, true);
            if (std::memcmp(block, want, 8) != 0) ++*wrong;
        }
    };
    int wrong_a = 0, wrong_b = 0;
    std::thread a(worker, 1u, &wrong_a), b(worker, 2u, &wrong_b);
    a.join();
    b.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
}

// Bulk ECB on the wide rounds (sixteen blocks a register, where the processor
// has them) and on the portable ones, for counts around every split of the
// work, in place and apart, against OpenSSL.
TEST(DesEngines, WideAndPortableRoundsMatchOpenSsl) {
    using tarniv::crypto::DesEngine;
    std::mt19937 rng(29);
    if (!tarniv::crypto::des_has_wide_path()) std::printf("(no wide rounds on this processor: portable only)\n");
    for (size_t blocks : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 100u, 1000u}) {
        for (bool triple : {false, true}) {
            for (bool enc : {true, false}) {
                const Bytes key = random_bytes(rng, 16), message = random_bytes(rng, 8 * blocks);
                const Bytes want = openssl_ecb(key.data(), message, triple, enc);
                tarniv::crypto::DesKey e1, d1, e2, d2;
                tarniv::crypto::des_key(key.data(), &e1, &d1);
                tarniv::crypto::des_key(key.data() + 8, &e2, &d2);
                for (DesEngine engine : {DesEngine::kAuto, DesEngine::kPortable}) {
                    SCOPED_TRACE(testing::Message() << blocks << " blocks" << (triple ? " triple" : " single")
                                                    << (enc ? " encipher" : " decipher")
                                                    << (engine == DesEngine::kAuto ? " auto" : " portable"));
                    Bytes out(message.size()), in_place = message;
                    if (triple) {
                        const auto& a = enc ? e1 : d1;
                        const auto& b = enc ? d2 : e2;
                        tarniv::crypto::des3_ecb(a, b, a, out.data(), message.data(), blocks, engine);
                        tarniv::crypto::des3_ecb(a, b, a, in_place.data(), in_place.data(), blocks, engine);
                    } else {
                        tarniv::crypto::des_ecb(enc ? e1 : d1, out.data(), message.data(), blocks, engine);
                        tarniv::crypto::des_ecb(enc ? e1 : d1, in_place.data(), in_place.data(), blocks, engine);
                    }
                    ASSERT_EQ(out, want);
                    ASSERT_EQ(in_place, want);
                }
            }
        }
    }
}

TEST(DesBlock, InPlaceAndAlternatingCalls) {
    std::mt19937 rng(3);
    for (int n = 0; n < 50; ++n) {
        const Bytes key = random_bytes(rng, 8), in = random_bytes(rng, 8);
        unsigned char schedule[768], separate[8], buf[8], back[8];
        DESsubkey(schedule, key.data());
        DESdecrypt(schedule, back, in.data());  // a decipherment first: DEScrypt must still encipher
        DEScrypt(schedule, separate, in.data());
        std::memcpy(buf, in.data(), 8);
        DEScrypt(schedule, buf, buf);
        ASSERT_EQ(std::memcmp(buf, separate, 8), 0);
        unsigned char expected[8];
        openssl_block(key.data(), in.data(), expected, true);
        ASSERT_EQ(std::memcmp(buf, expected, 8), 0);
        DESdecrypt(schedule, buf, buf);
        ASSERT_EQ(std::memcmp(buf, in.data(), 8), 0);
        DEScrypt(schedule, buf, back);  // the opposite order also returns the input
        ASSERT_EQ(std::memcmp(buf, in.data(), 8), 0);
    }
}

// ---- buffer calls -----------------------------------------------------------------

TEST(DesBuffers, MatchOpenSslOnRandomKeysAndLengths) {
    std::mt19937 rng(2024);
    // Only the low 8 bits count and only 1 enciphers: 0x101 and -255 encipher, 3 and 0x100 decipher.
    const int modes[] = {1, 0, 2, 3, 0x101, -255, 0x100};
    for (unsigned length = 0; length <= 300; ++length) {
        for (bool triple : {false, true}) {
            const Bytes key = random_bytes(rng, triple ? 16 : 8);
            const int mode = modes[(length + triple) % 7];
            const bool enc = (mode & 0xFF) == 1;
            const Bytes message = random_bytes(rng, length);
            Bytes data = message;
            data.resize(length + 16, 0xA5);  // room for padding, and a guard beyond it
            Bytes out(length + 16, 0x5A);
            const int result = triple ? TripleDES(mode, key.data(), length, data.data(), out.data())
                                      : SingleDES(mode, key.data(), length, data.data(), out.data());
            const Bytes padded = pad_ecb(message);
            SCOPED_TRACE(testing::Message() << "length " << length << (triple ? " triple" : " single") << " mode " << mode);
            ASSERT_EQ(result, static_cast<int>(padded.size()));
            ASSERT_EQ(Bytes(data.begin(), data.begin() + padded.size()), padded);  // padding written in place
            ASSERT_EQ(data[padded.size()], 0xA5);
            ASSERT_EQ(Bytes(out.begin(), out.begin() + padded.size()), openssl_ecb(key.data(), padded, triple, enc));
            ASSERT_EQ(out[padded.size()], 0x5A);
        }
    }
}

// The buffer calls with the output on the data itself, at odd addresses: the
// first blocks run while the key is built, then six at a time, sixteen in the
// wide registers, and the tails; each must read its blocks before it writes.
TEST(DesBuffers, InPlaceAtOddAddressesMatchesOpenSsl) {
    std::mt19937 rng(41);
    for (unsigned blocks : {1u, 2u, 3u, 6u, 7u, 8u, 22u, 23u, 38u, 39u}) {
        for (unsigned tail : {0u, 5u}) {
            const unsigned length = 8 * blocks - (tail ? 8 - tail : 0);
            for (bool triple : {false, true}) {
                for (int mode : {1, 0}) {
                    const Bytes key = random_bytes(rng, 16), message = random_bytes(rng, length);
                    const Bytes want = openssl_ecb(key.data(), pad_ecb(message), triple, mode == 1);
                    const size_t offset = 1 + (blocks + tail) % 3;
                    Bytes buffer(offset + want.size() + 1, 0xC3);
                    std::copy(message.begin(), message.end(), buffer.begin() + offset);
                    unsigned char* data = buffer.data() + offset;
                    const int result = triple ? TripleDES(mode, key.data(), length, data, data)
                                              : SingleDES(mode, key.data(), length, data, data);
                    SCOPED_TRACE(testing::Message() << "length " << length << (triple ? " triple" : " single")
                                                    << " mode " << mode << " offset " << offset);
                    ASSERT_EQ(result, static_cast<int>(want.size()));
                    ASSERT_EQ(Bytes(data, data + want.size()), want);
                    ASSERT_EQ(buffer.back(), 0xC3);
                }
            }
        }
    }
}

TEST(DesBuffers, PaddingEdgeCases) {
    const Bytes key = from_hex("0123456789ABCDEF");
    // Length 3: 80 00 00 00 00 after the data, one block, 8.
    unsigned char data[16] = {1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, out[16];
    EXPECT_EQ(SingleDES(1, key.data(), 3, data, out), 8);
    EXPECT_EQ(to_hex(data, 9), "0102038000000000FF");
    // Length 8: the byte after the data stays.
    unsigned char eight[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    EXPECT_EQ(SingleDES(1, key.data(), 8, eight, out), 8);
    EXPECT_EQ(eight[8], 0xFF);
    // Length 0: nothing padded, nothing written.
    unsigned char none[1] = {0x77}, none_out[1] = {0x66};
    EXPECT_EQ(SingleDES(1, key.data(), 0, none, none_out), 0);
    EXPECT_EQ(TripleDES(0, from_hex("0123456789ABCDEFFEDCBA9876543210").data(), 0, none, none_out), 0);
    EXPECT_EQ(none[0], 0x77);
    EXPECT_EQ(none_out[0], 0x66);
}

TEST(DesBuffers, TripleDesRelations) {
    std::mt19937 rng(5);
    const Bytes k1 = random_bytes(rng, 8), k2 = random_bytes(rng, 8);
    Bytes same = k1;
    same.insert(same.end(), k1.begin(), k1.end());
    Bytes both = k1;
    both.insert(both.end(), k2.begin(), k2.end());
    const Bytes message = random_bytes(rng, 64);
    Bytes a = message, b = message, c(64), d(64), e(64);
    // K1 = K2 is single DES.
    TripleDES(1, same.data(), 64, a.data(), c.data());
    SingleDES(1, k1.data(), 64, b.data(), d.data());
    EXPECT_EQ(c, d);
    // Mode 0 undoes mode 1; mode 2 deciphers like mode 0.
    TripleDES(1, both.data(), 64, a.data(), c.data());
    TripleDES(0, both.data(), 64, c.data(), d.data());
    TripleDES(2, both.data(), 64, c.data(), e.data());
    EXPECT_EQ(d, message);
    EXPECT_EQ(e, message);
}

TEST(DesBuffers, TripleDesCountComesBackIn16Bits) {
    const Bytes key = from_hex("0123456789ABCDEFFEDCBA9876543210");
    const unsigned length = 65536 + 3;  // padded to 65544
    Bytes data(length + 8), out(length + 8);
    EXPECT_EQ(TripleDES(1, key.data(), length, data.data(), out.data()), 65544 & 0xFFFF);
    EXPECT_EQ(SingleDES(1, key.data(), length, data.data(), out.data()), 65544);
}

// ---- MACs ----------------------------------------------------------------------------

TEST(DesMacs, MatchIso9797AlgorithmsOneAndThree) {
    std::mt19937 rng(99);
    for (unsigned length = 0; length <= 300; ++length) {
        for (bool triple : {false, true}) {
            const Bytes key = random_bytes(rng, triple ? 16 : 8), iv = random_bytes(rng, 8);
            const Bytes message = random_bytes(rng, length);
            Bytes data = message;
            data.resize(length + 16, 0xA5);
            unsigned char mac[9];
            mac[8] = 0x3C;
            const int result = triple ? TripleMAC(key.data(), iv.data(), length, data.data(), mac)
                                      : SingleMAC(key.data(), iv.data(), length, data.data(), mac);
            const Bytes padded = pad_mac(message);
            SCOPED_TRACE(testing::Message() << "length " << length << (triple ? " triple" : " single"));
            ASSERT_EQ(result, 8);
            ASSERT_EQ(Bytes(data.begin(), data.begin() + padded.size()), padded);
            ASSERT_EQ(data[padded.size()], 0xA5);
            const auto expected = openssl_mac(key.data(), iv.data(), padded, triple);
            ASSERT_EQ(to_hex(mac, 8), to_hex(expected.data(), 8));
            ASSERT_EQ(mac[8], 0x3C);
        }
    }
}

TEST(DesMacs, ChainingAndKeyRelations) {
    const Bytes key = from_hex("0123456789ABCDEF"), iv = from_hex("1122334455667788");
    const Bytes message = from_hex("4E6F772069732074");
    // Exactly 8 bytes chain two blocks: the data, then 80 00 .. 00.
    Bytes data = message;
    data.resize(16);
    unsigned char mac[8];
    SingleMAC(key.data(), iv.data(), 8, data.data(), mac);
    EXPECT_EQ(to_hex(data.data() + 8, 8), "8000000000000000");
    unsigned char x[8];
    for (int i = 0; i < 8; ++i) x[i] = message[i] ^ iv[i];
    auto c1 = encipher(key.data(), x);
    for (int i = 0; i < 8; ++i) x[i] = c1[i] ^ (i == 0 ? 0x80 : 0);
    EXPECT_EQ(to_hex(mac, 8), to_hex(encipher(key.data(), x).data(), 8));
    // Length 0: the MAC of the single block 80 00 .. 00.
    unsigned char empty[8];
    SingleMAC(key.data(), iv.data(), 0, empty, mac);
    for (int i = 0; i < 8; ++i) x[i] = iv[i] ^ (i == 0 ? 0x80 : 0);
    EXPECT_EQ(to_hex(mac, 8), to_hex(encipher(key.data(), x).data(), 8));
    // K1 = K2: the triple MAC is the single one.
    Bytes same = key;
    same.insert(same.end(), key.begin(), key.end());
    Bytes d1 = message, d2 = message;
    d1.resize(16);
    d2.resize(16);
    unsigned char m1[8], m2[8];
    SingleMAC(key.data(), iv.data(), 5, d1.data(), m1);
    TripleMAC(same.data(), iv.data(), 5, d2.data(), m2);
    EXPECT_EQ(to_hex(m1, 8), to_hex(m2, 8));
}

}  // namespace
