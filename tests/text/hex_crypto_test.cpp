// SPDX-License-Identifier: MIT
// CHexToBin, BinToCHex and the crypto text twins, through the exported API.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarniv.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex_of(const unsigned char* p, size_t n) {
    std::vector<char> text(2 * n + 1);
    BinToCHex(text.data(), p, static_cast<int>(n));
    return text.data();
}

Bytes bytes_of(const std::string& text) {
    Bytes b((text.size() + 1) / 2);
    CHexToBin(b.data(), text.c_str(), static_cast<int>(text.size()));
    return b;
}

// ---- converters -----------------------------------------------------------------

TEST(HexText, BinToCHexIsUpperCaseAndTerminated) {
    const unsigned char bytes[] = {0x00, 0xAF, 0x5C};
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(BinToCHex(text, bytes, 3), text);
    EXPECT_EQ(std::memcmp(text, "00AF5C\0#", 8), 0);
    std::memset(text, '#', sizeof text);
    BinToCHex(text, bytes, 0);
    EXPECT_EQ(std::memcmp(text, "\0#", 2), 0);
    BinToCHex(text, bytes, -3);  // a negative count is no bytes
    EXPECT_EQ(std::memcmp(text, "\0#", 2), 0);
}

TEST(HexText, CHexToBinConversionRule) {
    struct Case {
        const char* text;
        int length;
        Bytes expected;
    };
    const Case cases[] = {
        {"00af5C", 6, {0x00, 0xAF, 0x5C}},
        {"0G", 2, {0x00}},      // G: 0x47 - 0x37 = 0x10, four bits 0
        {"gg", 2, {0x00}},      // g: 0x67 - 0x37 = 0x30
        {" 9", 2, {0x99}},      // space: 0x20 - 0x37 = 0xE9
        {"ABC", 3, {0xAB, 0xC9}},  // odd: the terminator gives the last low half 9
        {"FfEe", 4, {0xFF, 0xEE}},
        {"1234", 2, {0x12}},    // only the counted characters
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(CHexToBin(out, c.text, c.length), out);
        const size_t n = c.expected.size();
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.text;
        EXPECT_EQ(out[n], 0xEE) << c.text << ": wrote past ceil(length / 2) bytes";
    }
    unsigned char untouched = 0xEE;
    CHexToBin(&untouched, "12", 0);
    CHexToBin(&untouched, "12", -2);
    EXPECT_EQ(untouched, 0xEE);
}

TEST(HexText, RoundTripOfEveryByte) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(bytes_of(hex_of(all.data(), all.size())), all);
}

// ---- DES twins -------------------------------------------------------------------

const char kKey[] = "0123456789ABCDEF";
const char kKey2[] = "0123456789ABCDEFFEDCBA9876543210";
const char kIv[] = "1122334455667788";

TEST(CryptoTwins, DesTwinsMatchTheByteCalls) {
    std::mt19937 rng(8);
    for (int chars : {0, 1, 2, 15, 16, 17, 30, 64, 101, 400}) {
        std::string data;
        for (int i = 0; i < chars; ++i) data += "0123456789abcdefABCDEF"[rng() % 22];
        for (int mode : {1, 0}) {
            SCOPED_TRACE(testing::Message() << chars << " characters, mode " << mode);
            // The byte calls on the same bytes.
            Bytes d = bytes_of(data.substr(0, chars & ~1));
            d.resize(chars / 2 + 8);
            Bytes out(chars / 2 + 8), key = bytes_of(kKey), key2 = bytes_of(kKey2);
            const int p = SingleDES(mode, key.data(), chars / 2, d.data(), out.data());
            const std::string single = hex_of(out.data(), p);
            d = bytes_of(data.substr(0, chars & ~1));
            d.resize(chars / 2 + 8);
            const int p3 = TripleDES(mode, key2.data(), chars / 2, d.data(), out.data());
            const std::string triple = hex_of(out.data(), p3);

            std::vector<char> text(2 * p + 2, '#');
            EXPECT_EQ(SingleDESVB(mode, kKey, chars, data.c_str(), text.data()), p);  // bytes
            EXPECT_EQ(std::string(text.data()), single);
            EXPECT_EQ(text[2 * p + 1], '#');
            std::vector<char> text3(2 * p3 + 2, '#');
            EXPECT_EQ(TripleDESVB(mode, kKey2, chars, data.c_str(), text3.data()), 2 * p3);  // characters
            EXPECT_EQ(std::string(text3.data()), triple);
            EXPECT_EQ(text3[2 * p3 + 1], '#');
        }
    }
}

TEST(CryptoTwins, SixteenDataCharacters) {
    char text[40];
    EXPECT_EQ(SingleDESVB(1, "0123456789ABCDEF", 16, "4e6f772069732074", text), 8);
    EXPECT_STREQ(text, "3FA40E8A984D4815");
    EXPECT_EQ(TripleDESVB(1, kKey2, 16, "4E6F772069732074", text), 16);
    EXPECT_EQ(std::strlen(text), 16u);
}

TEST(CryptoTwins, MacTwinsCarryTheWholeMac) {
    for (int chars : {0, 2, 15, 16, 18, 200}) {
        std::string data;
        for (int i = 0; i < chars; ++i) data += "0123456789ABCDEF"[(i * 7) % 16];
        Bytes d = bytes_of(data.substr(0, chars & ~1)), key = bytes_of(kKey), key2 = bytes_of(kKey2),
              iv = bytes_of(kIv);
        d.resize(chars / 2 + 8);
        Bytes d3 = d;
        unsigned char mac[8], mac3[8];
        SingleMAC(key.data(), iv.data(), chars / 2, d.data(), mac);
        TripleMAC(key2.data(), iv.data(), chars / 2, d3.data(), mac3);

        char text[20];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(SingleMACVB(kKey, kIv, chars, data.c_str(), text), 16);
        EXPECT_EQ(std::string(text), hex_of(mac, 8));
        EXPECT_EQ(text[17], '#');
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(TripleMACVB(kKey2, kIv, chars, data.c_str(), text), 16);
        EXPECT_EQ(std::string(text), hex_of(mac3, 8));
        EXPECT_EQ(text[17], '#');
    }
}

TEST(CryptoTwins, ShortKeyTextEndsAtItsTerminator) {
    // Missing characters count as zero characters (half-byte 9), and the text
    // is not read past its end.
    char a[40], b[40];
    const char* short_key = "0123";
    EXPECT_EQ(SingleDESVB(1, short_key, 16, "4E6F772069732074", a), 8);
    EXPECT_EQ(SingleDESVB(1, "0123999999999999", 16, "4E6F772069732074", b), 8);
    EXPECT_STREQ(a, b);
}

// Texts beyond the work buffers: refused with 0 and an empty result text, at
// the limit converted whole.
TEST(CryptoTwins, LimitsOfTheWorkBuffers) {
    struct Twin {
        const char* name;
        int limit;
        int (*call)(int chars, const char* data, char* out);
        int result_at_limit;
    };
    const Twin twins[] = {
        {"SingleDESVB", 2000, [](int n, const char* d, char* o) { return SingleDESVB(1, kKey, n, d, o); }, 1000},
        {"TripleDESVB", 400, [](int n, const char* d, char* o) { return TripleDESVB(1, kKey2, n, d, o); }, 400},
        {"SingleMACVB", 1998, [](int n, const char* d, char* o) { return SingleMACVB(kKey, kIv, n, d, o); }, 16},
        {"TripleMACVB", 1998, [](int n, const char* d, char* o) { return TripleMACVB(kKey2, kIv, n, d, o); }, 16},
    };
    const std::string data(4000, '5');
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.name);
        std::vector<char> out(4100, '#');
        EXPECT_EQ(t.call(t.limit, data.c_str(), out.data()), t.result_at_limit);
        EXPECT_GT(std::strlen(out.data()), 0u);
        for (int over : {t.limit + 1, t.limit + 2, 3999, -1, -1000}) {
            std::fill(out.begin(), out.end(), '#');
            EXPECT_EQ(t.call(over, data.c_str(), out.data()), 0) << over;
            EXPECT_EQ(out[0], '\0');
            EXPECT_EQ(out[1], '#');
        }
    }
}

// ---- SHA1VB ---------------------------------------------------------------------

TEST(CryptoTwins, Sha1Text) {
    char digest[42];
    std::memset(digest, '#', sizeof digest);
    EXPECT_EQ(SHA1VB("616263", 0, digest), 1);
    EXPECT_STREQ(digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(digest[41], '#');
    // An odd last character is not part of the data.
    EXPECT_EQ(SHA1VB("6162637", 99, digest), 1);
    EXPECT_STREQ(digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // Lower case and a long text.
    std::string long_text;
    for (int i = 0; i < 1000000; ++i) long_text += "61";
    EXPECT_EQ(SHA1VB(long_text.c_str(), 0, digest), 1);
    EXPECT_STREQ(digest, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
    // Fewer than two characters: 0, nothing written.
    for (const char* text : {"", "6"}) {
        std::memset(digest, '#', sizeof digest);
        EXPECT_EQ(SHA1VB(text, 0, digest), 0);
        EXPECT_EQ(digest[0], '#');
    }
}

}  // namespace
