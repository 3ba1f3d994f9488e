// SPDX-License-Identifier: MIT
// The cryptographic utilities and their text twins through the DLL, resolved
// by name as an application would: the same answers as on Linux.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "harness.h"

namespace {

typedef void(__stdcall* SubkeyFn)(unsigned char*, const unsigned char*);
typedef void(__cdecl* CryptFn)(const unsigned char*, unsigned char*, const unsigned char*);
typedef void(__stdcall* DecryptFn)(const unsigned char*, unsigned char*, const unsigned char*);
typedef void(__stdcall* Sha1Fn)(const unsigned char*, int, unsigned char*);
typedef char*(__stdcall* BinToCHexFn)(char*, const unsigned char*, int);
typedef int(__stdcall* Sha1VbFn)(const char*, int, char*);
typedef int(__stdcall* DesVbFn)(int, const char*, int, const char*, char*);
typedef int(__stdcall* MacVbFn)(const char*, const char*, int, const char*, char*);
typedef int(__stdcall* BufferFn)(int, const unsigned char*, unsigned int, unsigned char*, unsigned char*);
typedef int(__stdcall* MacFn)(const unsigned char*, const unsigned char*, unsigned int, unsigned char*,
                              unsigned char*);

template <class T>
T fn(const char* name) {
    return reinterpret_cast<T>(wintest::by_name(name));
}

void from_hex(const char* text, unsigned char* out) {
    for (size_t i = 0; text[2 * i] != 0; ++i) {
        unsigned v = 0;
        for (int h = 0; h < 2; ++h) {
            const char c = text[2 * i + h];
            v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        out[i] = static_cast<unsigned char>(v);
    }
}

// Calls the stdcall SHA1 with the stack pointer at entry 16-byte aligned less
// `offset` (0, 4, 8, 12): 32-bit Windows callers only promise 4-byte alignment,
// and the path on the SHA instructions keeps 16-byte vectors on the stack.
void sha1_with_stack_offset(void* fn, const unsigned char* data, int length, unsigned char* digest, uint32_t offset) {
#if defined(_WIN64)
    // The 64-bit convention keeps the stack 16-byte aligned at every call.
    (void)offset;
    reinterpret_cast<Sha1Fn>(fn)(data, length, digest);
#else
    void* f = fn;
    const unsigned char* d = data;
    int n = length;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%edi, %%esp\n\t"
        "pushl %%ebx\n\t"
        "pushl %%edx\n\t"
        "pushl %%ecx\n\t"
        "call *%%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "+a"(f), "+c"(d), "+d"(n)
        : "b"(digest), "D"(offset)
        : "esi", "memory", "cc");
#endif
}

bool has_sha_instructions() {
    unsigned a, b, c, d;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
    return (b >> 29) & 1;
}

// Known answers (OpenSSL, FIPS 46-3 DES) for key K1 = 0123456789ABCDEF,
// K2 = FEDCBA9876543210 over the 53 bytes i * 7 + 3 padded to 56.
const char kSingleEnc[] =
    "B508E8EDE7B971B5AFCC6D23A5B62A4B85990E75DCACBB4DDFF3763FEDA3AE98DE1CE3C227BF19E9443A2FC321CE6BA78C00B7DBDC980D8A";
const char kSingleDec[] =
    "A34D827595BF1165347DD9D9D9BCC62B9011A39BB10F24DD11342DB1A380E94F704FBF718BCB51D70F3E54210337AD181B026B360861137B";
const char kTripleEnc[] =
    "9E20BAF707D8080B52B49C43D194708E65D3D82D6AC32BA0029999DD431C1995984A644B5062B6D77A80BCDFE70FA2A5D357BE9D57B6AA54";
const char kTripleDec[] =
    "260147C28D85BA72C1A5BF8AE8819C5386F46132651A750C66B969326C371011AB98601C1F1BDF2B8E9EC5BB6A655D208B05B5ECC2B1A915";

}  // namespace

WIN_TEST(des_known_answer_through_DEScrypt) {
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char plain[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};  // "Now is t"
    const unsigned char cipher[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
    unsigned char schedule[768], out[8], back[8];
    fn<SubkeyFn>("DESsubkey")(schedule, key);
    fn<CryptFn>("DEScrypt")(schedule, out, plain);
    CHECK(std::memcmp(out, cipher, 8) == 0);
    fn<DecryptFn>("DESdecrypt")(schedule, back, out);
    CHECK(std::memcmp(back, plain, 8) == 0);
}

// The 32-bit build gathers a caller's schedule eight bytes at a time: bytes
// other than 0 and 1 count by their lowest bit, in both directions, and a
// one-block SingleDES (its key built during its one block) agrees with
// DEScrypt on the schedule DESsubkey wrote.
WIN_TEST(des_schedule_gathered_by_its_lowest_bits) {
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    unsigned char schedule[768], noisy[768], a[8], b[8], c[8];
    fn<SubkeyFn>("DESsubkey")(schedule, key);
    for (int i = 0; i < 768; ++i) noisy[i] = static_cast<unsigned char>((i * 37 + 11) & 0xFE) | schedule[i];
    fn<CryptFn>("DEScrypt")(schedule, a, plain);
    fn<CryptFn>("DEScrypt")(noisy, b, plain);
    CHECK(std::memcmp(a, b, 8) == 0);
    const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};  // the standard's example
    CHECK(std::memcmp(a, cipher, 8) == 0);
    fn<DecryptFn>("DESdecrypt")(noisy, c, a);
    CHECK(std::memcmp(c, plain, 8) == 0);
    unsigned char data[8], out[8];
    std::memcpy(data, plain, 8);
    CHECK_EQ(fn<BufferFn>("SingleDES")(1, key, 8, data, out), 8);
    CHECK(std::memcmp(out, cipher, 8) == 0);
    CHECK_EQ(fn<BufferFn>("SingleDES")(0, key, 8, out, data), 8);
    CHECK(std::memcmp(data, plain, 8) == 0);
}

WIN_TEST(sha1_of_abc_on_this_processor) {
    const unsigned char abc[3] = {'a', 'b', 'c'};
    unsigned char md[20];
    fn<Sha1Fn>("SHA1")(abc, 3, md);
    char text[41];
    fn<BinToCHexFn>("BinToCHex")(text, md, 20);
    CHECK(std::strcmp(text, "A9993E364706816ABA3E25717850C26C9CD0D89D") == 0);
    // More than one block through the compression function.
    static unsigned char million[1000000];
    std::memset(million, 'a', sizeof million);
    fn<Sha1Fn>("SHA1")(million, sizeof million, md);
    fn<BinToCHexFn>("BinToCHex")(text, md, 20);
    CHECK(std::strcmp(text, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F") == 0);
}

WIN_TEST(text_twins) {
    char out[64];
    CHECK_EQ(fn<Sha1VbFn>("SHA1VB")("616263", 0, out), 1);
    CHECK(std::strcmp(out, "A9993E364706816ABA3E25717850C26C9CD0D89D") == 0);
    CHECK_EQ(fn<DesVbFn>("SingleDESVB")(1, "0123456789ABCDEF", 16, "4E6F772069732074", out), 8);
    CHECK(std::strcmp(out, "3FA40E8A984D4815") == 0);
    CHECK_EQ(fn<DesVbFn>("TripleDESVB")(1, "0123456789ABCDEF0123456789ABCDEF", 16, "4E6F772069732074", out), 16);
    CHECK(std::strcmp(out, "3FA40E8A984D4815") == 0);  // K1 = K2 is single DES
    CHECK_EQ(fn<MacVbFn>("SingleMACVB")("0123456789ABCDEF", "0000000000000000", 6, "616263", out), 16);
    char triple[64];
    CHECK_EQ(fn<MacVbFn>("TripleMACVB")("0123456789ABCDEF0123456789ABCDEF", "0000000000000000", 6, "616263", triple),
             16);
    CHECK(std::strcmp(out, triple) == 0);
    const unsigned char bytes[3] = {0x00, 0xAF, 0x5C};
    CHECK(std::strcmp(fn<BinToCHexFn>("BinToCHex")(out, bytes, 3), "00AF5C") == 0);
}

// Seven blocks go through every grouping of blocks the 32-bit engine keeps in
// flight (pairs and a single one); the mode counts by its low byte only.
WIN_TEST(des_buffers_over_several_blocks) {
    unsigned char key[16];
    from_hex("0123456789ABCDEFFEDCBA9876543210", key);
    struct Case {
        const char* name;
        int mode;
        const char* expected;
    };
    const Case cases[] = {
        {"SingleDES", 1, kSingleEnc},     {"SingleDES", 0x100, kSingleDec}, {"SingleDES", 2, kSingleDec},
        {"TripleDES", 0x101, kTripleEnc}, {"TripleDES", 0, kTripleDec},
    };
    for (const Case& c : cases) {
        unsigned char data[64], out[64], expected[56];
        for (int i = 0; i < 64; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
        data[56] = 0xA5;
        std::memset(out, 0x5A, sizeof out);
        from_hex(c.expected, expected);
        CHECK_EQ(fn<BufferFn>(c.name)(c.mode, key, 53, data, out), 56);
        CHECK(data[53] == 0x80 && data[54] == 0 && data[55] == 0 && data[56] == 0xA5);
        if (std::memcmp(out, expected, 56) != 0) wintest::fail(c.name, __FILE__, c.mode);
        CHECK(out[56] == 0x5A);
        // In place gives the same blocks.
        for (int i = 0; i < 56; ++i) out[i] = data[i];
        fn<BufferFn>(c.name)(c.mode, key, 56, out, out);
        if (std::memcmp(out, expected, 56) != 0) wintest::fail(c.name, "in place", c.mode);
    }
}

WIN_TEST(macs_over_several_blocks) {
    unsigned char key[16], iv[8];
    from_hex("0123456789ABCDEFFEDCBA9876543210", key);
    from_hex("1122334455667788", iv);
    struct Case {
        const char* name;
        unsigned int length;
        const char* expected;
    };
    const Case cases[] = {
        {"SingleMAC", 53, "D9B2BEE602348B4E"},
        {"TripleMAC", 53, "8E7B513838BCF8BE"},
        {"SingleMAC", 56, "F82441C0C5D5B761"},  // an exact multiple gains the block 80 00 .. 00
        {"TripleMAC", 56, "0B38AE2238B30E8F"},
    };
    for (const Case& c : cases) {
        unsigned char data[72], mac[9], expected[8];
        for (int i = 0; i < 72; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
        const unsigned int padded = (c.length / 8 + 1) * 8;
        data[padded] = 0xA5;
        mac[8] = 0x3C;
        from_hex(c.expected, expected);
        CHECK_EQ(fn<MacFn>(c.name)(key, iv, c.length, data, mac), 8);
        CHECK(data[c.length] == 0x80 && data[padded - 1] == 0 && data[padded] == 0xA5);
        if (std::memcmp(mac, expected, 8) != 0) wintest::fail(c.name, __FILE__, static_cast<int>(c.length));
        CHECK(mac[8] == 0x3C);
    }
}

// The padding boundaries, on whichever compression function this processor
// selects, entered at every stack alignment a 32-bit caller may leave.
WIN_TEST(sha1_boundaries_at_every_stack_alignment) {
    std::printf("  SHA instructions %s\n", has_sha_instructions() ? "present" : "absent");
    struct Case {
        int length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},   {55, "749BBEFB28EDC4638B28B2B9A9E03AB9A4032B90"},
        {56, "A5B6E9C29D201C774753FF8E7FB64931656F5E63"},  {63, "D1A454409359FC372B4D22B3CEA6488D6BA1BE00"},
        {64, "39A0D8B645AD85F1F976731ED112AC9455E28B78"},  {65, "D0C96E18890114A14716E9686528D2E3FDBA8D9E"},
        {119, "562ECF8A430F8E1056E3619BAE33628E9A1D0A4E"}, {120, "353F6D2BF0E91AA91B74A2E0B3F297510F7D825F"},
        {1000, "414475341017EC91703435A6F290324818F983E9"},
    };
    static unsigned char data[1000];
    for (int i = 0; i < 1000; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    void* sha1 = wintest::by_name("SHA1");
    for (const Case& c : cases) {
        unsigned char expected[20];
        from_hex(c.digest, expected);
        for (uint32_t offset = 0; offset < 16; offset += 4) {
            unsigned char md[21];
            md[20] = 0x3C;
            sha1_with_stack_offset(sha1, data, c.length, md, offset);
            if (std::memcmp(md, expected, 20) != 0 || md[20] != 0x3C)
                wintest::fail_eq("SHA1 digest at stack offset", c.length, offset, __FILE__, __LINE__);
        }
    }
}
